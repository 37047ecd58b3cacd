#!/usr/bin/env python3
"""Writes fliplay.html: the page (index.html with its style and script), the player's script, the
module and the demo in one file, which plays when opened from the disk, where nothing else can be
fetched. Usage: one_file.py PAGE_FOLDER OUT"""
import base64
import os
import sys


def inline_script(text):
    # Inside <script>, only "</script" ends the element; the scripts are left as they are else.
    return "<script>\n" + text.replace("</script", "<\\/script") + "\n</script>"


def main():
    page, out = sys.argv[1:]

    def read(name, mode="r"):
        with open(os.path.join(page, name), mode) as f:
            return f.read()

    html = read("index.html")
    parts = {
        '<link rel="stylesheet" href="page.css">': "<style>\n" + read("page.css") + "</style>",
        '<script src="fliplay-player.js"></script>': inline_script(read("fliplay-player.js")),
        # The module and the demo, as base64, for page.js to hand to the player.
        '<script src="page.js"></script>':
            '<script type="application/octet-stream" id="fliplay-wasm">' +
            base64.b64encode(read("fliplay.wasm", "rb")).decode() + "</script>\n" +
            '<script type="application/octet-stream" id="fliplay-demo">' +
            base64.b64encode(read("DEMO.FLI", "rb")).decode() + "</script>\n" + inline_script(read("page.js")),
    }
    for tag, replacement in parts.items():
        if tag not in html:
            sys.exit("one_file.py: index.html lacks %s" % tag)
        html = html.replace(tag, replacement)
    with open(out, "w") as f:
        f.write(html)


if __name__ == "__main__":
    main()
