#!/usr/bin/env python3
"""Demo mode of the stand-in radio server: a small station that sounds like one.

The music is generated: short pieces of melody over chords (plucked strings with a
little reverb), composed from a seeded random walk so every run sounds the same, and
rendered with the SoX CLI. The station then has

  - a live stream of six pieces (three minutes, looped) at A4 = 440 Hz, with a
    now-playing feed that names each piece as it starts;
  - a catalogue of five tracks with German and other non-ASCII titles at the
    catalogue's base pitch, A4 = 428.7 Hz (MP3);
  - and, for the listener's own-music view, `music-folder DIR` writes a few FLAC files
    tuned to several concert pitches.

Rendered audio is kept in the cache folder, so later starts are quick.

  demo.py music-folder DIR     writes the FLAC files into DIR (kept when present)
  (server.py --demo uses install() for the rest)
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

VERSION = "demo-1"  # part of the cache folder's name: change it when the music changes
RATE = 44100
BEAT_S = 0.625  # 96 beats a minute
BAR_S = 4 * BEAT_S
LIVE_HZ = 440.0
CATALOGUE_HZ = 428.7
MP3_BITRATE = "192k"
SONG_S = 12 * BAR_S  # each live piece and each folder file: 30 s

# Major-key harmony: scale steps in semitones, chords by scale degree (0 = I).
MAJOR = [0, 2, 4, 5, 7, 9, 11]
PROGRESSIONS = [[0, 4, 5, 3], [5, 3, 0, 4], [0, 5, 1, 4], [0, 3, 4, 3], [0, 2, 3, 4], [3, 0, 4, 5]]

LIVE_SONGS = [
    ("Orvanta Live Ensemble", "Nachtfalter über Weimar", 62, 0),
    ("Liederkreis Ostwind", "Kleine Brücke im Nebel", 67, 1),
    ("Orvanta Live Ensemble", "Walzer für Lütje", 65, 2),
    ("Trio Sonnenuhr", "Heimweg durch den Schnee", 60, 3),
    ("Ørsund Strings", "Fjordlicht", 69, 4),
    ("Liederkreis Ostwind", "Gute Nacht, Café Größenwahn", 64, 5),
]

CATALOGUE = [
    ("t-morgenroete", "Lumen Quartett", "Morgenröte über dem Fluss", "Tageszeiten", "Kammermusik", 62, 11),
    ("t-koeln", "Die Straßenmusikanten", "Schöne Grüße aus Köln", "Unterwegs", "Folk", 67, 12),
    ("t-zoe", "Élodie Brûlé", "Ständchen für Zoë", "Chansons", "Chanson", 65, 13),
    ("t-stille", "Kammerensemble Süd", "Fünf Minuten Stille (gekürzt)", "Tageszeiten", "Kammermusik", 60, 14),
    ("t-cajovna", "Jiří & das Ørsted-Trio", "Čajovna – Teehaus am Moldauufer", "Unterwegs", "Weltmusik", 69, 15),
]

FOLDER = [
    ("Barockgarten (415 Hz).flac", 415.0, 62, 21),
    ("Verdi-Abend (432 Hz).flac", 432.0, 67, 22),
    ("Konzertsaal (440 Hz).flac", 440.0, 65, 23),
    ("Glanz und Gloria (444 Hz).flac", 444.0, 60, 24),
    ("Orvanta-Grundton (428,7 Hz).flac", 428.7, 69, 25),
]


def hz(midi, a4):
    return a4 * 2 ** ((midi - 69) / 12)


def compose(key_midi, seed, bars):
    """A piece as bars of (chord notes, bass note, melody [(beat offset, midi)])."""
    rng = random.Random(seed)
    progression = PROGRESSIONS[seed % len(PROGRESSIONS)]
    scale = [key_midi + 12 + s for s in MAJOR] + [key_midi + 24 + s for s in MAJOR] + [key_midi + 36]

    def phrase(start_note):
        melody, note = [], start_note
        for bar in range(4):
            degree = progression[bar]
            chord_pitches = {(MAJOR[(degree + k) % 7]) % 12 for k in (0, 2, 4)}
            beats = []
            for beat in range(4):
                if beat > 0 and rng.random() < 0.15:
                    continue  # a rest
                # Strong beats land on a chord tone, the others walk the scale.
                candidates = [n for n in scale if abs(n - note) <= 5]
                if beat in (0, 2):
                    candidates = [n for n in candidates if (n - key_midi) % 12 in chord_pitches] or candidates
                note = rng.choice(candidates)
                beats.append((beat * BEAT_S, note))
                if rng.random() < 0.2:  # now and then two eighths
                    step = rng.choice([-2, -1, 1, 2])
                    index = max(0, min(len(scale) - 1, scale.index(note) + step))
                    beats.append((beat * BEAT_S + BEAT_S / 2, scale[index]))
            melody.append(beats)
        return melody

    a = phrase(scale[7])
    b = phrase(scale[9])
    a_varied = a[:3] + [phrase(a[2][-1][1])[3]]
    melodies = (a + a_varied + b + a) * (bars // 16 + 1)
    piece = []
    for bar in range(bars):
        degree = progression[bar % 4]
        root = key_midi + MAJOR[degree] - (12 if MAJOR[degree] > 7 else 0)
        chord = [key_midi + MAJOR[(degree + k) % 7] + (12 if degree + k >= 7 else 0) for k in (0, 2, 4)]
        if bar == bars - 1:
            chord, root, melody = [key_midi, key_midi + 4, key_midi + 7], key_midi, [(0.0, key_midi + 12)]
        else:
            melody = melodies[bar]
        piece.append((chord, root - 12, melody))
    return piece


def render_bar(path, bar, a4):
    """One bar with its ring-out: 2 bars long, so neighbours overlap when mixed."""
    chord, bass, melody = bar
    tones, delays, gains = [], [], []
    for i, note in enumerate(chord):
        tones += ["pluck", "%.4f" % hz(note, a4)]
        delays.append("%.3f" % (0.03 * i))  # a gentle strum
        gains.append(0.32)
    tones += ["pluck", "%.4f" % hz(bass, a4)]
    delays.append("0")
    gains.append(0.5)
    for offset, note in melody:
        tones += ["pluck", "%.4f" % hz(note, a4)]
        delays.append("%.3f" % offset)
        gains.append(0.55)
    remix = ",".join("%dv%.2f" % (i + 1, g) for i, g in enumerate(gains))
    run(["sox", "-n", "-r", str(RATE), "-c", "1", path, "synth", "%.3f" % (2 * BAR_S), *tones,
         "delay", *delays, "remix", remix, "trim", "0", "%.3f" % (2 * BAR_S), "fade", "t", "0",
         "%.3f" % (2 * BAR_S), "0.3"])


def render_piece(path, piece, a4, work):
    """Even bars on one track, odd bars on another, each bar followed by its ring-out;
    the two tracks mixed give one continuous piece."""
    tracks = [[], []]
    silence = os.path.join(work, "lead-in.wav")
    run(["sox", "-n", "-r", str(RATE), "-c", "1", silence, "trim", "0", "%.3f" % BAR_S])
    tracks[1].append(silence)
    for i, bar in enumerate(piece):
        bar_path = os.path.join(work, "bar%03d.wav" % i)
        render_bar(bar_path, bar, a4)
        tracks[i % 2].append(bar_path)
    mixed = []
    for n, files in enumerate(tracks):
        track = os.path.join(work, "track%d.wav" % n)
        run(["sox", *files, track])
        mixed.append(track)
    run(["sox", "-m", *mixed, path, "trim", "0", "%.3f" % (len(piece) * BAR_S + BAR_S), "channels", "2",
         "reverb", "35", "50", "80", "100", "10", "0", "gain", "-n", "-4", "fade", "t", "0.05", "0", "1.5"])


def run(cmd):
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_audio(path, a4, key, seed, bars, encode=None):
    """Renders a piece into `path` (WAV, or through `encode` into its format) unless it exists."""
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    work = tempfile.mkdtemp(prefix="demo-render-")
    try:
        wav = os.path.join(work, "piece.wav")
        render_piece(wav, compose(key, seed, bars), a4, work)
        temp = path + ".part" + os.path.splitext(path)[1]
        if encode:
            run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", wav, *encode, temp])
        else:
            shutil.copyfile(wav, temp)
        os.replace(temp, path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return path


def live_loop(cache):
    """The live stream's music: the six pieces one after another, as one WAV."""
    path = os.path.join(cache, "live-440.wav")
    if os.path.exists(path):
        return path
    parts = [make_audio(os.path.join(cache, "live", "%d.wav" % i), LIVE_HZ, key, 100 + seed, 12)
             for i, (_, _, key, seed) in enumerate(LIVE_SONGS)]
    run(["sox", *parts, path + ".part.wav"])
    os.replace(path + ".part.wav", path)
    return path


def now_playing_message(artist, title):
    song = {"artist": artist, "title": title}
    return json.dumps({"pub": {"channel": "station:orvanta_lumirel",
                               "data": {"np": {"now_playing": {"song": song}}}}}, ensure_ascii=False)


async def install(server, cache, password):
    """Loads the demo station into a server whose routes are registered."""
    cache = os.path.join(cache, VERSION)
    source = live_loop(cache)
    loop_s = len(LIVE_SONGS) * (12 * BAR_S + BAR_S)
    live = server.state["live"]
    # The whole loop is one link of the chained stream, so every link starts with the
    # first piece, in step with the feed.
    live.config.update(password=password, hz=LIVE_HZ, source_file=source, quality=6, rate=RATE, channels=2,
                       link_seconds=loop_s, links=None, burst_bytes=320 * 1024)
    links = await live.links()
    # Paced a little faster than it plays, at the music's own byte rate.
    live.config.update(bytes_per_s=int(len(links[0]) / loop_s), speed=1.05)

    # The feed follows the loop: each piece named as it starts, over and over.
    piece_ms = int((12 * BAR_S + BAR_S) * 1000)
    steps = []
    for _ in range(40):  # two hours
        for artist, title, _, _ in LIVE_SONGS:
            steps += [{"text": now_playing_message(artist, title)}, {"wait_ms": piece_ms}]
    server.state["nowplaying"].load([{"steps": steps + [{"hold": True}]}])

    rows = []
    tracks = server.state.setdefault("tracks", {})
    for track_id, artist, title, album, genre, key, seed in CATALOGUE:
        path = make_audio(os.path.join(cache, "catalogue", track_id + ".mp3"), CATALOGUE_HZ, key, seed, 16,
                          ["-c:a", "libmp3lame", "-b:a", MP3_BITRATE])
        with open(path, "rb") as f:
            tracks["/media/ondemand/" + track_id + ".mp3"] = (f.read(), "audio/mpeg")
        rows.append({"track_id": track_id, "download_url": "/media/ondemand/" + track_id + ".mp3",
                     "media": {"art": "", "artist": artist, "title": title, "album": album, "genre": genre,
                               "custom_fields": {"label": "Orvanta Demo", "year": "2026", "source": "generiert"}}})
    server.state["catalogue"].update(rows=rows, per_page=None, total_pages=None)


def music_folder(folder, cache):
    os.makedirs(folder, exist_ok=True)
    for name, a4, key, seed in FOLDER:
        target = os.path.join(folder, name)
        if not os.path.exists(target):
            source = make_audio(os.path.join(cache, VERSION, "folder", "%d.flac" % seed), a4, key, seed, 12,
                                ["-c:a", "flac"])
            shutil.copyfile(source, target)
    return folder


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "music-folder":
        print(music_folder(sys.argv[2], sys.argv[3]))
        return
    sys.exit("usage: demo.py music-folder DIR CACHE_DIR")


if __name__ == "__main__":
    main()
