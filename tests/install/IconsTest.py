#!/usr/bin/python3
"""The app icons in the built bundle: a PNG at every hicolor size, and the two hand-written
SVGs held against what the glyph painter drew.

The scalable SVG, rasterised by librsvg at 128 pixels, must match the 128-pixel PNG; the
symbolic SVG must cover what the glyph covers in that PNG. "Match" allows the small differences
of two antialiasing rasterisers, not a missing or moved shape. NOCTURO_BUILD_DIR names the
build folder whose Nocturo.app holds the icons.

    NOCTURO_BUILD_DIR=build/dev /usr/bin/python3 tests/install/IconsTest.py
"""

import io
import os
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

from PIL import Image

BUILD = os.environ.get("NOCTURO_BUILD_DIR", "")
SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
ID = "app.nocturo.Nocturo"
# The glyph's square in the 128-pixel icon, and its colour.
GLYPH_FROM, GLYPH_SIZE, GLYPH_GREEN = 18, 92, 0xde
# Where two rasterisations may disagree: at most this share of pixels, each by this much.
STRAY_SHARE, STRAY_STEP = 0.002, 48


def rasterise(svg, size):
    done = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg],
                          capture_output=True, check=True)
    return Image.open(io.BytesIO(done.stdout)).convert("RGBA")


class IconsTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BUILD, "set NOCTURO_BUILD_DIR")
        self.hicolor = os.path.join(BUILD, "Nocturo.app", "Contents", "Resources", "share",
                                    "icons", "hicolor")

    def png(self, size):
        return Image.open(os.path.join(self.hicolor, f"{size}x{size}", "apps", f"{ID}.png"))

    def svg(self, folder, name):
        return os.path.join(self.hicolor, folder, "apps", name)

    def test_every_size_is_a_square_tile_on_a_clear_ground(self):
        for size in SIZES:
            with self.subTest(size=size):
                icon = self.png(size)
                self.assertEqual((icon.size, icon.mode), ((size, size), "RGBA"))
                self.assertEqual(icon.getpixel((size // 2, size // 8))[3], 255)
                # The tile's rounded corner leaves the icon's corner clear (antialiasing may
                # touch it).
                self.assertLess(icon.getpixel((0, 0))[3], 16)

    def test_the_scalable_icon_matches_the_drawn_one(self):
        drawn = self.png(128)
        scalable = rasterise(self.svg("scalable", f"{ID}.svg"), 128)
        stray = sum(max(abs(a - b) for a, b in zip(p, q)) > STRAY_STEP
                    for p, q in zip(drawn.getdata(), scalable.getdata()))
        self.assertLessEqual(stray, STRAY_SHARE * 128 * 128)

    def test_the_symbolic_icon_covers_what_the_glyph_covers(self):
        drawn = self.png(128).convert("RGBA")
        symbolic = rasterise(self.svg("symbolic", f"{ID}-symbolic.svg"), GLYPH_SIZE)
        stray = 0
        for y in range(GLYPH_SIZE):
            # Left of the glyph's square the tile shows alone: its green at this height.
            tile = drawn.getpixel((GLYPH_FROM - 6, GLYPH_FROM + y))[1]
            for x in range(GLYPH_SIZE):
                green = drawn.getpixel((GLYPH_FROM + x, GLYPH_FROM + y))[1]
                covered = min(1.0, max(0.0, (green - tile) / (GLYPH_GREEN - tile)))
                alpha = symbolic.getpixel((x, y))[3] / 255
                stray += abs(covered - alpha) > STRAY_STEP / 255
        self.assertLessEqual(stray, STRAY_SHARE * GLYPH_SIZE * GLYPH_SIZE)

    def test_the_symbolic_icon_is_filled_shapes_only(self):
        # Toolkits recolour a symbolic icon by setting each shape's fill: a stroke would stay.
        tree = ElementTree.parse(self.svg("symbolic", f"{ID}-symbolic.svg"))
        shapes = [element for element in tree.iter()
                  if element.tag.split("}")[1] not in ("svg", "title", "style", "g")]
        self.assertEqual({element.tag.split("}")[1] for element in shapes},
                         {"path", "rect", "circle"})
        for element in tree.iter():
            self.assertNotIn("stroke", element.attrib)

    def test_image_loaders_recognise_both_svgs(self):
        # GNOME's AppIndicator extension reads an icon's size through GdkPixbuf before it draws
        # it; a file it cannot sniff as SVG is never shown.
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        for folder, name in (("scalable", f"{ID}.svg"), ("symbolic", f"{ID}-symbolic.svg")):
            with self.subTest(name=name):
                image_format, width, height = GdkPixbuf.Pixbuf.get_file_info(self.svg(folder, name))
                self.assertIsNotNone(image_format)
                self.assertEqual(image_format.get_name(), "svg")
                self.assertGreater(width, 0)

    def test_the_symbolic_icon_takes_kdes_text_colour(self):
        # KDE recolours an icon by rewriting this style; GTK sets the fill of every shape.
        tree = ElementTree.parse(self.svg("symbolic", f"{ID}-symbolic.svg"))
        styles = [element for element in tree.iter() if element.tag.endswith("}style")]
        self.assertEqual([style.get("id") for style in styles], ["current-color-scheme"])
        self.assertIn(".ColorScheme-Text", styles[0].text)
        group = next(element for element in tree.iter() if element.tag.endswith("}g"))
        self.assertEqual((group.get("class"), group.get("fill")), ("ColorScheme-Text", "currentColor"))


if __name__ == "__main__":
    unittest.main()
