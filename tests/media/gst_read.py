#!/usr/bin/python3
"""Reads a recording with GStreamer (playbin: qtdemux and its decoders), a reader we did not write.

usage: gst_read.py FILE frames
         one line per decoded picture: "v <ms> <md5 of the I420 picture>", then
         "a-start <ms>" for the first decoded sound (when the file has sound); times
         are those the player shows them at (running time from the start)
       gst_read.py FILE marks
         where the player shows the first white picture ("marker <ms>"), plays the first
         loud sound ("beep <ms>", each sound buffer placed by its own time stamp), and
         where the pictures and the sound end ("v-end <ms>", "a-end <ms>"), and the
         rate the sound decodes at ("a-rate <Hz>"); then every white picture after one that
         is not ("markers <ms> ..."), and every loud sound after a second of quiet
         ("beeps <ms> ...")
       gst_read.py FILE duration
         "d <ms>": the length the player reports once the file is open
       gst_read.py FILE seek T_MS...
         for each target an accurate seek, then "s <target_ms> <pts_ms> <md5>" of the
         first picture shown, its stamp in stream time
Errors go to standard error as "error: ..." and end the run with exit code 1.
"""
import array
import hashlib
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)
TIMEOUT = 30 * Gst.SECOND


def fail(message):
    print("error: " + message, file=sys.stderr)
    sys.exit(1)


def check_bus(pipeline):
    bus = pipeline.get_bus()
    while True:
        msg = bus.pop_filtered(Gst.MessageType.ERROR | Gst.MessageType.WARNING)
        if not msg:
            return
        if msg.type == Gst.MessageType.ERROR:
            err, debug = msg.parse_error()
            fail("%s (%s)" % (err.message, debug))
        warn, _ = msg.parse_warning()
        print("warning: " + warn.message, file=sys.stderr)


def running_ms(sample):
    # The time the player shows the buffer at: an edit list moves it through the segment.
    buf, segment = sample.get_buffer(), sample.get_segment()
    return segment.to_running_time(Gst.Format.TIME, buf.pts) // Gst.MSECOND


def picture(sample):
    buf = sample.get_buffer()
    st = sample.get_caps().get_structure(0)
    w, h = st.get_value("width"), st.get_value("height")
    data = buf.extract_dup(0, buf.get_size())
    expected = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    if len(data) != expected:
        fail("picture of %d bytes for %dx%d" % (len(data), w, h))
    return running_ms(sample), hashlib.md5(data).hexdigest()


def build(path, with_sound, sound_format=""):
    # playbin, as a desktop player reads the file; its sinks hand the decoded output here.
    pipeline = Gst.ElementFactory.make("playbin", None)
    pipeline.set_property("uri", Gst.filename_to_uri(path))
    video = Gst.parse_bin_from_description(
        "videoconvert ! video/x-raw,format=I420 ! appsink name=v sync=false", True)
    pipeline.set_property("video-sink", video)
    if with_sound:
        audio = Gst.parse_bin_from_description(
            "audioconvert ! %s appsink name=a sync=false" % sound_format, True)
    else:
        audio = Gst.ElementFactory.make("fakesink", None)
        audio.set_property("sync", False)
    pipeline.set_property("audio-sink", audio)
    return pipeline, video.get_by_name("v"), audio.get_by_name("a") if with_sound else None


def pictures(pipeline, v):
    # Every decoded picture to the end of the file.
    while True:
        sample = v.emit("try-pull-sample", TIMEOUT)
        check_bus(pipeline)
        if not sample:
            if v.get_property("eos"):
                return
            fail("no picture in time")
        yield sample


def frames(path):
    pipeline, v, a = build(path, True)
    pipeline.set_state(Gst.State.PLAYING)
    for sample in pictures(pipeline, v):
        pts, md5 = picture(sample)
        print("v %d %s" % (pts, md5))
    sample = a.emit("try-pull-sample", 0)
    if sample:
        print("a-start %d" % running_ms(sample))
    pipeline.set_state(Gst.State.NULL)


def marks(path):
    pipeline, v, a = build(path, True, "audio/x-raw,format=S16LE,channels=1 !")
    pipeline.set_state(Gst.State.PLAYING)
    markers = []
    white = False
    v_end = None
    for sample in pictures(pipeline, v):
        buf = sample.get_buffer()
        st = sample.get_caps().get_structure(0)
        luma = buf.extract_dup(0, st.get_value("width") * st.get_value("height"))
        start = running_ms(sample)
        now_white = sum(luma) > 200 * len(luma)
        if now_white and not white:
            markers.append(start)
        white = now_white
        v_end = start + buf.duration // Gst.MSECOND
    # A beep begins at a loud sample after at least a second of quiet.
    beeps = []
    last_loud = None
    a_end = rate = None
    # To the sound's own end: its decoder may still be behind the pictures' (a busy machine).
    while True:
        sample = a.emit("try-pull-sample", TIMEOUT)
        check_bus(pipeline)
        if not sample:
            if a.get_property("eos"):
                break
            fail("no sound in time")
        buf = sample.get_buffer()
        rate = sample.get_caps().get_structure(0).get_value("rate")
        start_ns = sample.get_segment().to_running_time(Gst.Format.TIME, buf.pts)
        pcm = array.array("h", buf.extract_dup(0, buf.get_size()))
        if pcm and (max(pcm) > 6000 or min(pcm) < -6000):
            for i, x in enumerate(pcm):
                if abs(x) > 6000:
                    at = start_ns + i * Gst.SECOND // rate
                    if last_loud is None or at - last_loud >= Gst.SECOND:
                        beeps.append(at // Gst.MSECOND)
                    last_loud = at
        a_end = (start_ns + len(pcm) * Gst.SECOND // rate) // Gst.MSECOND
    pipeline.set_state(Gst.State.NULL)
    for name, value in (("marker", markers[0] if markers else None), ("beep", beeps[0] if beeps else None),
                        ("v-end", v_end), ("a-end", a_end), ("a-rate", rate)):
        if value is None:
            fail("no " + name)
        print("%s %d" % (name, value))
    print("markers " + " ".join(str(m) for m in markers))
    print("beeps " + " ".join(str(b) for b in beeps))


def seeks(path, targets):
    pipeline, v, _ = build(path, False)
    pipeline.set_state(Gst.State.PAUSED)
    if pipeline.get_state(TIMEOUT)[0] != Gst.StateChangeReturn.SUCCESS:
        check_bus(pipeline)
        fail("the file did not open")
    for t in targets:
        if not pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                                    t * Gst.MSECOND):
            fail("seek to %d ms refused" % t)
        pipeline.get_state(TIMEOUT)
        sample = v.emit("try-pull-preroll", TIMEOUT)
        check_bus(pipeline)
        if not sample:
            fail("no picture after the seek to %d ms" % t)
        _, md5 = picture(sample)
        # Stream time: an edit list moves the buffer's own stamp away from it.
        stream = sample.get_segment().to_stream_time(Gst.Format.TIME, sample.get_buffer().pts)
        print("s %d %d %s" % (t, stream // Gst.MSECOND, md5))
    pipeline.set_state(Gst.State.NULL)


def duration(path):
    pipeline, _, _ = build(path, False)
    pipeline.set_state(Gst.State.PAUSED)
    if pipeline.get_state(TIMEOUT)[0] != Gst.StateChangeReturn.SUCCESS:
        check_bus(pipeline)
        fail("the file did not open")
    ok, length = pipeline.query_duration(Gst.Format.TIME)
    if not ok:
        fail("no duration")
    print("d %d" % (length // Gst.MSECOND))
    pipeline.set_state(Gst.State.NULL)


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    path, mode = sys.argv[1], sys.argv[2]
    if mode == "frames":
        frames(path)
    elif mode == "marks":
        marks(path)
    elif mode == "duration":
        duration(path)
    elif mode == "seek":
        seeks(path, [int(t) for t in sys.argv[3:]])
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
