#!/usr/bin/env python3
"""The simulated cameras of the demo account, one line each:

    vask|tutk DID MODEL FW TOKEN CLIP SOUND RATE

for every camera of the seeded account that gets a simulated camera: the session
library's cameras (a "vask" record, a firmware that reaches the profile's vask_version)
and the older ones the program reaches over TUTK. CLIP is the picture clip's file name,
SOUND the sound file's and RATE its sample rate: each camera sends sound at the rate and
in the codec the program plays it with (the camera's device profile, else the built-in
default of its model line, else what each driver falls back to), so the demo sounds as
the camera does. A camera of a model the program does not list (no device profile and
none of the built-in model lines: it logs "ignore model" and shows no tile) gets none;
with --hidden the script prints those instead, "DID MODEL" a line. Used by
run-with-standin.sh and by the demo's sound test.

    demo_cameras.py [--hidden] ACCOUNT_JSON
"""
import json
import re
import sys

# The model lines with a built-in profile (A-law; 16 kHz, 8 kHz for the others).
# Sound files: G.711 A-law (codec 2) .alaw, mu-law (codec 3) .ulaw, Opus (codec 4) .opus.
DEFAULT_LINES = ("quenta.camera", "vantrel.camera", "ostra.camera.pano8")


def default_profile(model):
    if not any(line in model for line in DEFAULT_LINES):
        return None
    wide = "quenta.camera" in model or "vantrel.camera" in model
    return {"vask_version": 0, "video_encoding": {"codec": 1},
            "audio_encoding": {"codec": 2, "sampleRate": 16000 if wide else 8000}}


def build_number(fw):
    m = re.match(r"^\d+\.\d+\.\d+_(\d+)$", fw or "")
    return int(m.group(1)) if m else None


def sound(profile, road, model):
    """(file, rate) of the sound the program expects from this camera."""
    audio = (profile or {}).get("audio_encoding", {})
    rate = int(audio.get("sampleRate", 0) or 0)
    if rate <= 0:
        if road == "vask":
            rate = 16000 if model.startswith("vantrel.camera.dome5") else 8000
        else:
            rate = 16000  # the TUTK road's player falls back to 16 kHz
    codec = int(audio.get("codec", 2) or 2)
    if codec == 4 and road == "vask" and rate in (16000, 48000):
        return "opus_%dk_20ms.opus" % (rate // 1000), rate
    if codec == 3:
        return "ulaw_%dk.ulaw" % (rate // 1000), rate
    if codec not in (2, 4):
        print("demo_cameras: %s: sound codec %d is sent as A-law" % (model, codec), file=sys.stderr)
    return "alaw_%dk.alaw" % (rate // 1000), rate


def shown(model, listed):
    """Whether the program lists a camera of this model (else it ignores it)."""
    return model in listed or any(line in model for line in DEFAULT_LINES)


def hidden(doc):
    listed = {p["model"]: p for p in doc.get("deviceProfiles", {}).get("devices", [])}
    return [(cam["did"], cam["model"]) for cam in doc["cameras"] if not shown(cam["model"], listed)]


def cameras(doc):
    listed = {p["model"]: p for p in doc.get("deviceProfiles", {}).get("devices", [])}
    for cam in doc["cameras"]:
        model = cam["model"]
        if not shown(model, listed):
            continue  # the program shows no tile for it: nobody would ever connect
        profile = listed.get(model)
        build = build_number(cam.get("fw_version", ""))
        vask = cam.get("vask")
        if vask:
            need = int((profile or {}).get("vask_version", 0))
            if need != -1 and build is not None and build >= need:
                clip = "h265_360p.h265"
                road = "vask"
                yield (road, cam["did"], model, cam.get("fw_version", ""), vask.get("token", "") or "-", clip) \
                    + sound(profile or default_profile(model), road, model)
                continue
        # The older cameras: not the session library's.
        road_profile = profile if profile is not None else default_profile(model)
        if road_profile is not None and build is not None and int(road_profile.get("vask_version", 0)) != -1 \
                and build >= int(road_profile.get("vask_version", 0)):
            continue  # a session-library camera without a session record: not started
        h265 = road_profile is not None and road_profile.get("video_encoding", {}).get("codec") == 1
        clip = "h265_360p.h265" if h265 else "h264_360p.h264"
        yield ("tutk", cam["did"], model, cam.get("fw_version", ""), "-", clip) \
            + sound(profile or default_profile(model), "tutk", model)


def main():
    args = sys.argv[1:]
    want_hidden = bool(args) and args[0] == "--hidden"
    if want_hidden:
        args = args[1:]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(args[0]) as f:
        doc = json.load(f)
    rows = hidden(doc) if want_hidden else cameras(doc)
    for row in rows:
        print(" ".join(str(v) for v in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
