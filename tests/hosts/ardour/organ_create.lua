-- The Ardour project the session tests of every plug-in format start from, made headless by
-- Ardour's Lua session tool (ardour7-lua) on its Dummy backend at 48 kHz: Kantorel on the MIDI
-- track "Organ", with the Trąbka drawn, the volume at 40 and the room size at 57.5, saved as
-- "organ" and closed. Its last line printed is "created". The caller sets:
--   KANTOREL_SESSION          the project's folder (made here)
--   KANTOREL_PLUGIN           the plug-in as Ardour names it: "Kantorel" (VST3), its URI (LV2)
--   KANTOREL_PLUGIN_TYPE      VST3 or LV2
--   KANTOREL_FIRST_PARAMETER  Ardour's number of the plug-in's first parameter (Bourdon) for
--                             get_processor_param and set_processor_param
--   KANTOREL_FIRST_LABEL      its number for parameter_label, which counts other ports too
local function setting(name) return (assert(os.getenv(name), name .. " is not set")) end
local first = tonumber(setting("KANTOREL_FIRST_PARAMETER"))
local firstLabel = tonumber(setting("KANTOREL_FIRST_LABEL"))
-- the parameters' indices in the plug-in's table
local pryncypal, trabka, glosnosc, poglos = 1, 9, 16, 18

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the dummy engine did not start")
create_session(setting("KANTOREL_SESSION"), "organ", 48000)
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Organ",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local proc = ARDOUR.LuaAPI.new_plugin(Session, setting("KANTOREL_PLUGIN"),
  ARDOUR.PluginType[setting("KANTOREL_PLUGIN_TYPE")], "")
assert(not proc:isnil(), "Ardour could not instantiate Kantorel")
assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "the track refused Kantorel")
local plugin = proc:to_insert():plugin(0)
local function label(index) return plugin:parameter_label(firstLabel + index) end
assert(label(pryncypal) == "Pryncypał 8'", "parameter label " .. label(pryncypal))
assert(label(glosnosc) == "Głośność", "parameter label " .. label(glosnosc))
assert(ARDOUR.LuaAPI.get_processor_param(proc, first + glosnosc, true) == 70,
  "volume does not start at 70")
assert(ARDOUR.LuaAPI.set_processor_param(proc, first + trabka, 1.0), "cannot draw Trąbka")
assert(ARDOUR.LuaAPI.set_processor_param(proc, first + glosnosc, 40.0), "cannot set the volume")
assert(ARDOUR.LuaAPI.set_processor_param(proc, first + poglos, 57.5), "cannot set the room size")
ARDOUR.LuaAPI.usleep(300000)
assert(proc:signal_latency() == 576, "latency " .. proc:signal_latency())
assert(Session:save_state("", false, false, false, false, false) == 0, "saving failed")
close_session()
print("created")
