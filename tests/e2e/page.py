"""What the page tests share: finding the page's parts by their hooks and texts, reading
what they show, the stand-in station's fixtures, recorded pitches and screenshots."""

import json
import os
import tempfile

from selenium.webdriver.common.keys import Keys

import harness

PASSWORD = "Stream-Passwort-ß42"


def now_playing(song):
    """A now-playing frame of the feed naming this song."""
    return json.dumps({"pub": {"channel": "station:orvanta_lumirel",
                               "data": {"np": {"now_playing": {"song": song}}}}}, ensure_ascii=False)


def js(run, script, *args):
    return run.driver.execute_script(script, *args)


def texts(run, selector, root=None):
    """textContent of every element matching `selector` (inside the first `root`)."""
    return js(run, """const [sel, root] = arguments;
                      const base = root ? document.querySelector(root) : document;
                      return base ? [...base.querySelectorAll(sel)].map(e => e.textContent) : [];""", selector, root)


def text(run, selector):
    """textContent of the first element matching `selector`, or None."""
    return js(run, "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)


def click(run, selector):
    run.driver.find_element("css selector", selector).click()


def button(run, label):
    """The button whose whole text (or a span of it) is `label`."""
    wanted = _xpath(" ".join(label.split()))
    return run.driver.find_element("xpath", "//button[normalize-space()=%s or .//span[normalize-space()=%s]]" % (wanted, wanted))


def toggle_value(run, label):
    """The value a switch row shows (its third span), e.g. "—" or "432.0 Hz"."""
    return js(run, """const row = [...document.querySelectorAll('button')].find(
                        b => [...b.querySelectorAll('span')].some(s => s.textContent === arguments[0]));
                      return row ? row.querySelectorAll('span')[2].textContent : null;""", label)


def pressed(run, label):
    return button(run, label).get_attribute("aria-pressed") == "true"


def select_tab(run, label):
    button(run, label).click()


def open_page(test, tab=None):
    """Starts the test's program, waits for the page and its tone of the day, then
    selects `tab` where one is named."""
    run = test.start()
    run.wait_for_page()
    harness.wait_until(lambda: text(run, "[data-testid=tageston-hz]"), "the tone of the day")
    if tab is not None:
        select_tab(run, tab)
    return run


CUSTOM_FIELD = "input[aria-label='Eigener Wert']"


def custom_field(run):
    """The concert-pitch field of mode "Eigener Wert"."""
    return run.driver.find_element("css selector", CUSTOM_FIELD)


def type_custom_hz(run, typed):
    """Types `typed` over the custom field's text, as the listener does after selecting
    it (WebDriver's clear() would leave the field, which then shows the pitch in use)."""
    field = custom_field(run)
    field.click()
    run.driver.execute_script("arguments[0].select()", field)
    field.send_keys(Keys.BACKSPACE + typed)
    return field


def live_status(run):
    return text(run, "[data-view=stream] [role=status]")


def wait_text(run, selector, expected, what=None):
    return harness.wait_until(lambda: text(run, selector) == expected,
                              what or "%s to show %r (it shows %r)" % (selector, expected, text(run, selector)))


def _xpath(value):
    if "'" not in value:
        return "'%s'" % value
    return "concat('%s')" % value.replace("'", "', \"'\", '")


def record_pitch(sink, seconds=3.0):
    """The concert pitch of what the program plays now, from `seconds` of the sink."""
    folder = tempfile.mkdtemp(prefix="lumirel-rec-")
    path = sink.record(os.path.join(folder, "recording.wav"), seconds)
    try:
        return harness.measured_pitch(path)["kammerton_hz"]
    finally:
        os.remove(path)
        os.rmdir(folder)


def save_screenshot(run, name):
    """The window as it is now, to the build's e2e-screenshots folder (not kept in git)."""
    os.makedirs(harness.SCREENSHOTS, exist_ok=True)
    path = os.path.join(harness.SCREENSHOTS, name)
    run.screenshot(path)
    return path


def catalogue_row(track_id, artist, title, album="", label=None, year=None):
    custom = {}
    if label is not None:
        custom["label"] = label
    if year is not None:
        custom["year"] = year
    return {"track_id": track_id, "download_url": "/media/%s.flac" % track_id,
            "media": {"art": "", "artist": artist, "title": title, "album": album, "genre": "Klassik",
                      "custom_fields": custom}}


def own_sink(test):
    """A null sink for the test's program runs, removed after the test."""
    sink = harness.SoundSink()
    test.addCleanup(sink.remove)
    test.profile.extra_env.update(sink.env())
    return sink
