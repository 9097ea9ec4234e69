-- Runs inside Ardour's headless Lua session tool (ardour7-lua):
--
--   ardour7-lua master-bus.lua SESSION_DIR SAMPLE_RATE DEVICE HANDSHAKE_DIR MIN_SECONDS MAX_SECONDS
--
-- Makes a session on the dummy audio backend, whose DEVICE picks the generated signal on every
-- capture port; puts Tessivo last on the master bus; records the signal going in ("Source") and
-- what leaves the master bus after Tessivo ("Capture") while the transport rolls.
--
-- The driver outside talks to Tessivo meanwhile. It learns that the transport rolls from the file
-- HANDSHAKE_DIR/rolling and says it is done with HANDSHAKE_DIR/checked; the transport rolls at
-- least MIN_SECONDS and at most MAX_SECONDS. HANDSHAKE_DIR/stopped marks the script's end, after
-- which the tool closes the session (and Tessivo with it) and exits.
--
-- Failures raise a Lua error, which makes the tool close the session and exit with status 1
-- (os.exit would crash it).

local sessionDir, sampleRate, device, handshakeDir = arg[1], tonumber (arg[2]), arg[3], arg[4]
local minSeconds, maxSeconds = tonumber (arg[5]), tonumber (arg[6])

assert (sessionDir and sampleRate and device and handshakeDir and minSeconds and maxSeconds,
        "usage: master-bus.lua SESSION_DIR SAMPLE_RATE DEVICE HANDSHAKE_DIR MIN_SECONDS MAX_SECONDS")

local function fileExists (path)
    local f = io.open (path, "r")
    if f then f:close() end
    return f ~= nil
end

-- Written under another name and renamed, so the driver, which polls for the file, never reads it
-- half written.
local function writeFile (path, text)
    local f = assert (io.open (path .. ".part", "w"))
    f:write (text)
    f:close()
    assert (os.rename (path .. ".part", path))
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy audio backend")
assert (backend:set_device_name (device) == 0, "the dummy backend refused the device " .. device)

assert (create_session (sessionDir, "tessivo-master-bus", sampleRate), "could not create the session")

-- An armed track passes its input only under software monitoring.
ARDOUR.config():set_monitoring_model (ARDOUR.MonitorModel.SoftwareMonitoring)

local function newStereoTrack (name)
    local tracks = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                            ARDOUR.TrackMode.Normal, true)
    assert (tracks:size() == 1, "could not add the track " .. name)
    return tracks:front():to_track()
end

-- Auto-connected: system capture 1-2 in, master bus out.
local source = newStereoTrack ("Source")
local capture = newStereoTrack ("Capture")
local master = Session:master_out()
assert (master:n_outputs():n_audio() == 2, "the master bus is not stereo")

-- The auto-connection runs on its own thread: let it finish before rewiring.
sleep (0.5)

-- Capture listens to the master bus's outputs only and feeds nothing back into it.
capture:input():disconnect_all (nil)
capture:output():disconnect_all (nil)

for i = 0, 1 do
    local input = capture:input()
    assert (input:connect (input:audio (i), master:output():audio (i):name(), nil) == 0,
            "could not connect the master bus to Capture")
end

local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Tessivo", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil(), "Ardour does not know the Tessivo VST3 plug-in (scan cache missing?)")

-- -1: after the fader, the last processor before the master's outputs.
assert (master:add_processor_by_index (plugin, -1, nil, true) == 0,
        "could not add Tessivo to the master bus")

local chain = {}
local i = 0

while true do
    local p = master:nth_processor (i)
    if p:isnil() then break end
    chain[#chain + 1] = p:display_name() .. (p:active() and "" or " (inactive)")
    i = i + 1
end

print ("master bus: " .. table.concat (chain, " > "))
assert (not plugin:isnil() and plugin:active(), "Tessivo is not active on the master bus")

for _, track in ipairs ({ source, capture }) do
    track:rec_enable_control():set_value (1, PBD.GroupControlDisposition.NoGroup)
end

Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

local waited = 0

while not Session:actively_recording() do
    assert (waited < 20, "the transport did not start recording")
    sleep (0.1)
    waited = waited + 0.1
end

writeFile (handshakeDir .. "/rolling",
           string.format ("rate=%d channels=%d block=%d\n", Session:nominal_sample_rate(),
                          master:n_outputs():n_audio(), Session:get_block_size()))
print ("rolling")

local rolled = 0

while rolled < maxSeconds and not (rolled >= minSeconds and fileExists (handshakeDir .. "/checked")) do
    sleep (0.25)
    rolled = rolled + 0.25
end

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)

waited = 0

while Session:transport_rolling() do
    assert (waited < 20, "the transport did not stop")
    sleep (0.1)
    waited = waited + 0.1
end

-- The butler finishes the capture files after the transport has stopped.
sleep (1)
Session:save_state ("", false, false, false, false, false)
print (string.format ("stopped after %.2f s at sample %d", rolled, Session:transport_sample()))
writeFile (handshakeDir .. "/stopped", "")
