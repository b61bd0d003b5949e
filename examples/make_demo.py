#!/usr/bin/env python3
"""Writes examples/demo.mid: the Genevan psalm tune "Old Hundredth" (Louis Bourgeois, 1551,
public domain) in a four-part setting of our own, about 30 seconds long.

A format 1 file: track 0 holds the tempo map (a broadening before the last line and a
ritardando into the final chord), tracks 1..4 hold soprano, alto, tenor and bass on MIDI
channels 1..4, written with running status. The bass stays below key 55 so that the 16' Subbas,
which speaks only up to there, sounds throughout.

Usage: python3 examples/make_demo.py [OUT.mid]   (default: demo.mid beside this script)
"""
import os
import struct
import sys

PPQN = 480

NOTE_NUMBERS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def key(name):
    """'F#4' -> 66 (MIDI note numbers, C4 = 60)."""
    pitch = NOTE_NUMBERS[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        pitch += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + pitch


# Each phrase: eight chords as (soprano, alto, tenor, bass); the first chord lasts a half note,
# the middle six a quarter, the last a half note with a fermata (three beats).
PHRASES = [
    [("G4", "D4", "B3", "G2"), ("G4", "E4", "B3", "E3"), ("F#4", "D4", "A3", "D3"),
     ("E4", "C4", "G3", "C3"), ("D4", "A3", "F#3", "D3"), ("G4", "D4", "B3", "G2"),
     ("A4", "D4", "F#3", "D3"), ("B4", "D4", "G3", "G2")],
    [("B4", "D4", "G3", "G2"), ("B4", "E4", "G3", "E3"), ("B4", "D4", "G3", "B2"),
     ("A4", "E4", "C4", "A2"), ("G4", "D4", "B3", "B2"), ("C5", "E4", "G3", "C3"),
     ("B4", "D4", "G3", "D3"), ("A4", "D4", "F#3", "D2")],
    [("G4", "D4", "B3", "G2"), ("A4", "D4", "A3", "F#2"), ("B4", "E4", "G3", "E2"),
     ("A4", "E4", "C4", "C3"), ("G4", "D4", "B3", "B2"), ("E4", "C4", "G3", "C3"),
     ("F#4", "C4", "A3", "D3"), ("G4", "B3", "G3", "G2")],
    [("D5", "G4", "B3", "G2"), ("B4", "E4", "B3", "E3"), ("G4", "E4", "C4", "C3"),
     ("A4", "D4", "A3", "F#2"), ("C5", "E4", "G3", "E2"), ("B4", "D4", "G3", "D3"),
     ("A4", "D4", "F#3", "D2"), ("G4", "D4", "B3", "G2")],
]

ARTICULATION = 40  # ticks of silence before each new chord: the organist's finger lift


def beats_of(chord_index, phrase_index):
    if chord_index == 0:
        return 2
    if chord_index == 7:
        return 4 if phrase_index == len(PHRASES) - 1 else 3
    return 1


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: (tick, bytes) sorted by tick; written with running status."""
    data = bytearray()
    last_tick = 0
    running = None
    for tick, message in events:
        data += variable_length(tick - last_tick)
        last_tick = tick
        status = message[0]
        if status < 0xF0 and status == running:
            data += message[1:]
        else:
            data += message
            running = status if status < 0xF0 else None
    data += variable_length(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def tempo_event(bpm):
    micros = round(60_000_000 / bpm)
    return b"\xff\x51\x03" + micros.to_bytes(3, "big")


def build():
    voice_events = [[] for _ in range(4)]
    tempo_events = [(0, b"\xff\x58\x04\x04\x02\x18\x08"), (0, tempo_event(84))]
    tick = 0
    for phrase_index, phrase in enumerate(PHRASES):
        if phrase_index == len(PHRASES) - 1:
            tempo_events.append((tick, tempo_event(76)))
        for chord_index, chord in enumerate(phrase):
            length = beats_of(chord_index, phrase_index) * PPQN
            if phrase_index == len(PHRASES) - 1 and chord_index == 6:
                tempo_events.append((tick, tempo_event(66)))
            for voice, name in enumerate(chord):
                note = key(name)
                voice_events[voice].append((tick, bytes([0x90 | voice, note, 96])))
                # Note off as a note-on with velocity 0, the form most sequencers write.
                voice_events[voice].append((tick + length - ARTICULATION, bytes([0x90 | voice, note, 0])))
            tick += length
    check_no_shared_keys(voice_events)
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 5, PPQN)
    tracks = [track_chunk(sorted(tempo_events, key=lambda e: e[0]))]
    tracks += [track_chunk(events) for events in voice_events]
    return header + b"".join(tracks)


def check_no_shared_keys(voice_events):
    """The organ has one keyboard: two parts on one key at once would merge into one note."""
    sounding = {}
    for voice, events in enumerate(voice_events):
        for index in range(0, len(events), 2):
            start, on = events[index]
            end, _ = events[index + 1]
            for other_start, other_end, other_voice in sounding.get(on[1], []):
                if other_voice != voice and start < other_end and other_start < end:
                    raise SystemExit(f"key {on[1]} shared by parts {voice} and {other_voice}")
            sounding.setdefault(on[1], []).append((start, end, voice))


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "demo.mid")
    with open(target, "wb") as out:
        out.write(build())
