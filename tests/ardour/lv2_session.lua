-- Ardour, headless, in two runs (one session per process: Ardour 7.3 can
-- crash loading a second session after closing the first).
-- TALVOR_STEP=create: a session with a mono track, the LV2 plug-in inserted
-- by its URI, a factory preset loaded, then a parameter set; saved.
-- TALVOR_STEP=reopen: the session opened and run; prints "value <port>
-- <value>" for the plug-in's 20 parameters and "latency <n>", saves again.
-- Both print "done" at the end.
-- Environment: TALVOR_SESSION_DIR (a new folder), TALVOR_PRESET (a label).
local dir = os.getenv("TALVOR_SESSION_DIR")
local preset = os.getenv("TALVOR_PRESET")
local step = os.getenv("TALVOR_STEP")
local uri = "urn:vexmoor:talvor-iii:mono"

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)

local function finish()
  print("done")
  io.stdout:flush()
  -- Everything is saved; closing a session can hang in the dummy backend.
  os.exit(0, false)
end

if step == "create" then
  local s = create_session(dir, "talvor", 48000)
  assert(s, "no session")
  local tracks = s:new_audio_track(1, 1, nil, 1, "Bass", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local proc = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  assert(not proc:isnil(), "the LV2 plug-in was not found")
  assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "cannot insert")
  local plugin = proc:to_insert():plugin(0)
  local pr = plugin:preset_by_label(preset)
  assert(pr, "no preset " .. preset)
  assert(plugin:load_preset(pr), "preset not loaded")
  ARDOUR.LuaAPI.set_processor_param(proc, 17, -7.5)  -- output level, after the preset
  s:save_state("")
  finish()
end

local s = load_session(dir, "talvor")
assert(s, "cannot reopen")
local proc = nil
for route in s:get_routes():iter() do
  if not route:nth_plugin(0):isnil() then proc = route:nth_plugin(0) end
end
assert(proc, "the plug-in is gone")
for k = 0, 19 do
  print(string.format("value %d %.9g", k, ARDOUR.LuaAPI.get_processor_param(proc, k)))
end
print(string.format("latency %d", proc:signal_latency()))
-- Let the engine run the plug-in, then save: the state the instance saves
-- is what it plays.
ARDOUR.LuaAPI.usleep(500000)
s:save_state("")
finish()
