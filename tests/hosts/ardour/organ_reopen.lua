-- Reopens the project organ_create.lua made (with the same settings from the caller) in Ardour's
-- Lua session tool, finds Kantorel back on its track with the settings it was saved with, and
-- saves the project again. Its last line printed is "reopened".
local function setting(name) return (assert(os.getenv(name), name .. " is not set")) end
local first = tonumber(setting("KANTOREL_FIRST_PARAMETER"))
-- the parameters' indices in the plug-in's table
local pryncypal, trabka, glosnosc, poglos, poglos_wl = 1, 9, 16, 18, 19

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the dummy engine did not start")
load_session(setting("KANTOREL_SESSION"), "organ")
local proc = Session:route_by_name("Organ"):nth_plugin(0)
assert(not proc:isnil() and proc:name() == "Kantorel", "Kantorel is not back on its track")
local function near(index, expected)
  local value = ARDOUR.LuaAPI.get_processor_param(proc, first + index, true)
  assert(math.abs(value - expected) < 1e-4,
    "parameter " .. index .. " is " .. value .. ", not " .. expected)
end
near(pryncypal, 1.0)  -- untouched
near(trabka, 1.0)
near(glosnosc, 40.0)  -- stored as a fraction in the chunk: 39.9999961853
near(poglos, 57.5)
near(poglos_wl, 1.0)  -- untouched
ARDOUR.LuaAPI.usleep(300000)
assert(Session:save_state("", false, false, false, false, false) == 0, "saving again failed")
print("reopened")
