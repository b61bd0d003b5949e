#!/usr/bin/env bash
# Starts Qtractor unattended on a session file, for the tests of the plug-in formats it hosts
# (LV2, CLAP): in the private home folder $HOME, with the ALSA sequencer stand-in preloaded
# (these machines have no /dev/snd/seq, and Qtractor's MIDI engine, which plays MIDI clips into
# plug-ins, will not start without one). The caller sets DISPLAY (an Xvfb of its own),
# JACK_DEFAULT_SERVER (a jackd of its own) and the plug-in search path (LV2_PATH, CLAP_PATH), and
# stops Qtractor when done (SIGKILL: nothing is left to save).
#   usage: start_qtractor.sh STAND_IN.so SESSION.qtr
# Qtractor's messages are logged to $HOME/qtractor.log; no dialog waits for an answer: no crash
# recovery (autosave off), no plug-in editor opened on load, no backup copies of the session.
set -euo pipefail
stand_in=$(realpath "$1")
session=$(realpath "$2")
config="$HOME/.config/rncbc.org"
mkdir -p "$config"
cat > "$config/Qtractor.conf" <<CONF
[AutoSave]
Enabled=false

[Default]
SessionBackup=false
AutoDeactivate=false

[Options]
Display\\StdoutCapture=false
Display\\ConfirmRemove=false
Display\\ConfirmArchive=false
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$HOME/qtractor.log
Audio\\MasterAutoConnect=false
Midi\\DriftCorrect=false
Transport\\TransportMode=3

[Plugins]
OpenEditor=false
QueryEditorType=false
CONF
export XDG_CONFIG_HOME="$HOME/.config" LD_PRELOAD="$stand_in"
cd "$(dirname "$session")"
exec qtractor "$session"
