#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/: small valid inputs
of every shape each parser knows, plus the reproducers of the faults fuzzing found.
Audio seeds are a few milliseconds encoded by the ffmpeg CLI. Run from anywhere;
the files are committed, so the normal test suite replays them without ffmpeg."""

import os
import struct
import subprocess
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
HINTS = ["flac", "wav", "ogg", "mp3", "aac", "m4a", "aiff", "mkv", "opus", ""]


def put(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def ffmpeg(source, args, ext):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "x." + ext)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                        *args, out], check=True, stdin=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def tone(rate=8000, channels=1, seconds=0.05):
    return "sine=frequency=440:sample_rate=%d:duration=%s" % (rate, seconds), ["-ac", str(channels)]


def fmt_chunk(rate, channels=1, bits=16):
    align = channels * bits // 8
    return b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * align, align, bits)


def wav(rate, frames, channels=1):
    body = b"WAVE" + fmt_chunk(rate, channels) + b"data" + struct.pack("<I", frames * 2 * channels)
    body += bytes(frames * 2 * channels)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def info_tag_wav():
    """59 bytes: a LIST/INFO entry stating ~2 GB and holding three."""
    lst = b"INFO" + b"INAM" + struct.pack("<I", 0x7FFFFF00) + b"abc"
    body = b"WAVE" + fmt_chunk(8000) + b"LIST" + struct.pack("<I", 0x7FFFFFF0) + lst
    return b"RIFF" + struct.pack("<I", len(body)) + body


def rf64_wav(rate, stated_frames, frames_held):
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, 0xFFFFFFFFFFFF, stated_frames * 2, stated_frames, 0)
    body = b"WAVE" + ds64 + fmt_chunk(rate) + b"data" + struct.pack("<I", 0xFFFFFFFF) + bytes(frames_held * 2)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


def decoder_seeds():
    def seed(name, hint, data, seek=0):
        put("decoder", name, bytes([HINTS.index(hint), seek]) + data)

    seed("wav-8k-mono", "wav", wav(8000, 64))
    seed("wav-44k-stereo-seek", "wav", wav(44100, 64, 2), 0x84)
    seed("wav-1hz", "wav", wav(1, 64))
    seed("wav-huge-length-seek-end", "wav", rf64_wav(8000, 1 << 61, 64), 0x81)
    seed("wav-info-tag-2gb", "wav", info_tag_wav())
    src, ac = tone(8000, 1)
    seed("flac", "flac", ffmpeg(src, ac + ["-c:a", "flac"], "flac"))
    seed("ogg-vorbis", "ogg", ffmpeg(src, ac + ["-c:a", "libvorbis", "-q:a", "0"], "ogg"), 0x82)
    seed("mp3", "mp3", ffmpeg(src, ac + ["-c:a", "libmp3lame", "-b:a", "32k"], "mp3"))
    seed("aiff", "aiff", ffmpeg(src, ac, "aiff"))
    mono = ffmpeg(tone(8000, 1)[0], ["-ac", "1", "-c:a", "aac", "-b:a", "16k", "-f", "adts"], "aac")
    stereo = ffmpeg(tone(16000, 2)[0], ["-ac", "2", "-c:a", "aac", "-b:a", "24k", "-f", "adts"], "aac")
    seed("adts-layout-and-rate-change", "aac", mono + stereo)
    seed("mkv-flac", "mkv", ffmpeg(src, ac + ["-c:a", "flac"], "mkv"))
    seed("playlist", "flac", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/s.ts\n#EXT-X-ENDLIST\n".encode())


def m4a_seeds():
    src, ac = tone(8000, 1)
    put("m4a_reader", "m4a-aac", ffmpeg(src, ac + ["-c:a", "aac", "-b:a", "16k"], "m4a"))
    mono = ffmpeg(tone(8000, 1)[0], ["-ac", "1", "-c:a", "aac", "-b:a", "16k", "-f", "adts"], "aac")
    stereo = ffmpeg(tone(16000, 2)[0], ["-ac", "2", "-c:a", "aac", "-b:a", "24k", "-f", "adts"], "aac")
    put("m4a_reader", "adts-layout-and-rate-change", mono + stereo)
    put("m4a_reader", "wav-info-tag-2gb", info_tag_wav())
    put("m4a_reader", "wav-1hz", wav(1, 64))


def text_seeds():
    row = '{"track_id":"t1","download_url":"/media/t1.flac","media":{"art":"/a.jpg","artist":"A","title":"T"}}'
    put("catalogue_page", "object", '{"page":1,"per_page":100,"total":1,"total_pages":1,"rows":[%s]}' % row)
    put("catalogue_page", "arrays", '[1,100,1,1,[["t2","/m/t2.flac",["","B","U","Alb","G",{"label":"L","year":1999}]]]]')
    put("catalogue_page", "escapes-extra-keys",
        '{"x":[{"y":null}],"page":2,"per_page":1,"total":0,"total_pages":3,"rows":[],"\\u0070age2":1}')
    put("catalogue_page", "nested-too-deep", '{"page":' + "[" * 130 + "]" * 130 + "}")
    put("catalogue_page", "repeated-key", '{"page":1,"page":2}')
    put("catalogue_page", "nul-in-url",
        '{"page":1,"per_page":1,"total":1,"total_pages":1,"rows":[{"track_id":"t","download_url":"\\u0000@evil.example/x",'
        '"media":{"art":"","artist":"","title":""}}]}')

    put("now_playing", "connect", '{"connect":{"subs":{"station:orvanta":{"publications":[]}}}}')
    put("now_playing", "publication", '{"pub":{"data":{"np":{"now_playing":{"song":{"artist":"A","title":"T"}}}}}}')
    put("now_playing", "arrays", '[null,[[[[["A","T"]]]]]]')
    put("now_playing", "song", '{"artist":"\\u00e4","title":"x","id":7}')

    put("addresses", "track", "radio.example\nhttps://radio.example/media/a.flac")
    put("addresses", "port-and-socket", "radio.example:8443\nwss://radio.example:8443/api/live/nowplaying/websocket")
    put("addresses", "ipv6", "[::1]:8443\nhttps://[::1]:8443/x?y=1")
    put("addresses", "nul-hides-host", b"radio.example\nhttps://radio.example\x00@evil.example/x")
    put("addresses", "nul-in-address", b"radio.example\x00evil\nhttps://radio.example/x")
    put("addresses", "line-break-in-url", b"radio.example\nhttps://radio.example/a\r\nHost: evil")

    put("response_head", "interim-then-final", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\n\r\n")
    put("response_head", "http2", "HTTP/2 404\r\nserver: x\r\n\r\n")
    put("response_head", "odd-lines", "HTTP/1.0 9999999 Whatever\r\n: empty\r\nno colon\r\nX:  spaced  \r\n\r\n")

    put("stream_ring", "fill-and-drain", bytes([8, 0x11]) + b"12345678" + bytes([0x08, 0x0B]) + b"abcde" + bytes([0x20]))
    put("stream_ring", "overflow", bytes([3, 0x15]) + b"0123456789" + bytes([0x10]))
    put("stream_ring", "empty-pops", bytes([0, 0x00, 0x02, 0x7E]))


if __name__ == "__main__":
    text_seeds()
    decoder_seeds()
    m4a_seeds()
