-- Ardour, headless, in two runs (one session per process: Ardour 7.3 can
-- crash loading a second session after closing the first).
-- TALVOR_STEP=create: a session with a mono track, the plug-in inserted by
-- its id (TALVOR_VST3_ID set: the VST3 module, else the LV2 plug-in), a
-- factory preset loaded (LV2), then the output level and the oversampling
-- (TALVOR_OVERSAMPLING: 0 is 2x, 1 is 4x) set; saved.
-- TALVOR_STEP=reopen: the session opened and run; prints "value <n>
-- <value>" for the plug-in's 20 parameters and "latency <n>", saves again.
-- Both print "done" at the end.
-- Environment: TALVOR_SESSION_DIR (a new folder), TALVOR_PRESET (a label).
local dir = os.getenv("TALVOR_SESSION_DIR")
local preset = os.getenv("TALVOR_PRESET")
local step = os.getenv("TALVOR_STEP")
local vst3 = os.getenv("TALVOR_VST3_ID")
local oversampling = tonumber(os.getenv("TALVOR_OVERSAMPLING") or "1")
local id = vst3 or "urn:vexmoor:talvor-iii:mono"
local kind = vst3 and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)

-- The plug-in's parameter index of its n-th input parameter (from 0): the
-- formats put other parameters (a latency report) before or after them.
local function input(plugin, n)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_input(i) then
      if n == 0 then return i end
      n = n - 1
    end
  end
  assert(false, "no input parameter " .. n)
end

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
  local proc = ARDOUR.LuaAPI.new_plugin(s, id, kind, "")
  assert(not proc:isnil(), "the plug-in was not found")
  assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "cannot insert")
  local plugin = proc:to_insert():plugin(0)
  if preset and preset ~= "" then
    local pr = plugin:preset_by_label(preset)
    assert(pr, "no preset " .. preset)
    assert(plugin:load_preset(pr), "preset not loaded")
  end
  ARDOUR.LuaAPI.set_processor_param(proc, input(plugin, 17), -7.5)  -- output level, after the preset
  ARDOUR.LuaAPI.set_processor_param(proc, input(plugin, 16), oversampling)  -- 4x: a model rebuild while the engine runs
  -- A VST3 plug-in takes a parameter change in its next process call, and
  -- its saved state is what it has taken.
  ARDOUR.LuaAPI.usleep(500000)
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
local plugin = proc:to_insert():plugin(0)
for k = 0, 19 do
  print(string.format("value %d %.9g", k, ARDOUR.LuaAPI.get_processor_param(proc, input(plugin, k))))
end
print(string.format("latency %d", proc:signal_latency()))
-- Let the engine run the plug-in, then save: the state the instance saves
-- is what it plays.
ARDOUR.LuaAPI.usleep(500000)
s:save_state("")
finish()
