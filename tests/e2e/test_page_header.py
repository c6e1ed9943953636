"""The page's header in the real window: the first load shows the header words, the
back end's tone of the day and the three tabs; the concert-pitch choice survives a
restart; the tuning tone sounds at the chosen A4 (recorded from the program's real
output); the Schumann switch turns on, and a stored "on" is brought to the back end at
the next start."""

import json
import unittest

import harness
import page


class HeaderTest(harness.WindowTestCase):
    def test_first_load_shows_header_tone_of_the_day_and_tabs_and_the_pitch_choice_survives_a_restart(self):
        page.own_sink(self)  # the tuning tone at the end plays somewhere
        run = page.open_page(self)
        info = json.loads(run.call("get_tageston")["value"])
        year, month, day = info["date"].split("-")
        self.assertEqual(page.texts(run, "header > div"), ["Orvanta", "Lumirel"])
        self.assertEqual(page.text(run, "[data-testid=tageston-date]"), "Tageston %s.%s.%s" % (day, month, year))
        self.assertEqual(page.text(run, "[data-testid=tageston-hz]"), "%.1f" % info["hz"])
        self.assertEqual(page.texts(run, "nav button"), ["Live Stream", "Mediathek", "Eigene Musik"])
        self.assertTrue(page.pressed(run, "Live Stream"))
        self.assertEqual(page.live_status(run), "Bereit")
        self.assertTrue(page.pressed(run, "Tageston"))
        self.assertEqual(page.toggle_value(run, "Stimmton  A4"), "—")
        self.assertEqual(page.text(run, "footer"), "The Orvanta Radio Network")

        page.button(run, "Eigener Wert").click()
        field = page.custom_field(run)
        self.assertEqual(field.get_attribute("value"), "432")
        stored = lambda: run.driver.execute_script("return localStorage.getItem('orvanta-lumirel-kammerton-custom')")
        # No number: the pitch in use (432) is what the field shows once it is left.
        page.type_custom_hz(run, "abc")
        page.click(run, "[data-testid=tageston-hz]")
        harness.wait_until(lambda: field.get_attribute("value") == "432", "the pitch in use in the field")
        self.assertEqual(stored(), "432")
        # The German comma, and a value of four digits and two decimals that the field
        # shows whole.
        page.type_custom_hz(run, "1000,25")
        harness.wait_until(lambda: stored() == "1000.25", "the typed value stored")
        self.assertEqual(field.get_attribute("value"), "1000,25")
        self.assertTrue(page.js(run, "const f = arguments[0]; return f.scrollWidth <= f.clientWidth;", field),
                        "the field shows the whole value")
        page.type_custom_hz(run, "436,5")
        harness.wait_until(lambda: stored() == "436.5", "the custom value stored")
        run.quit()
        self.assertEqual(run.exit_status(), 0)

        again = page.open_page(self)
        self.assertTrue(page.pressed(again, "Eigener Wert"))
        self.assertFalse(page.pressed(again, "Tageston"))
        self.assertEqual(page.custom_field(again).get_attribute("value"), "436.5")
        # The choice is what the tuning tone plays: its value shows the custom pitch.
        page.button(again, "Stimmton  A4").click()
        harness.wait_until(lambda: page.toggle_value(again, "Stimmton  A4") == "436.5 Hz", "the tone's value")

    def test_tuning_tone_sounds_at_the_chosen_a4_and_schumann_switches_on_and_persists(self):
        sink = page.own_sink(self)
        run = page.open_page(self)

        page.button(run, "432 Hz").click()
        self.assertEqual(page.toggle_value(run, "Stimmton  A4"), "—")
        page.button(run, "Stimmton  A4").click()
        harness.wait_until(lambda: page.toggle_value(run, "Stimmton  A4") == "432.0 Hz", "the tone to start")
        self.assertAlmostEqual(page.record_pitch(sink), 432.0, delta=1.0)
        page.button(run, "Stimmton  A4").click()
        harness.wait_until(lambda: page.toggle_value(run, "Stimmton  A4") == "—", "the tone to stop")

        self.assertEqual(page.toggle_value(run, "Schumann Generator"), "—")
        page.button(run, "Schumann Generator").click()
        # Nothing plays, so no pulse has been mixed yet: the first shown value stands.
        harness.wait_until(lambda: page.toggle_value(run, "Schumann Generator") == "7.83 Hz", "Schumann to turn on")
        self.assertEqual(run.driver.execute_script("return localStorage.getItem('orvanta-lumirel-schumann')"), "on")
        run.quit()
        self.assertEqual(run.exit_status(), 0)

        # The program starts with its switch off; the page turns it on from the stored
        # state, so the test's own flip finds it on.
        again = page.open_page(self)
        self.assertEqual(page.toggle_value(again, "Schumann Generator"), "7.83 Hz")
        self.assertEqual(again.call("toggle_schumann"), {"ok": True, "value": "false"})


if __name__ == "__main__":
    unittest.main()
