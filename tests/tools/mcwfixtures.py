"""Document intermediates for the MacWrite 4.5-5.0 writer's tests, and the
fixture of its fault sweep (written to tests/fixtures/mac when run)."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from docint import Hex  # noqa: E402
from mwpfixtures import graphics_picture, write_fixtures  # noqa: E402


def header_footer_picture(v):
    """A header and a footer body, an embedded picture between two paragraphs."""
    hnl = v.empty("hard-new-line")
    return b"".join([
        v.rec("header-start", Hex(0), 0, 10, 75, 1), b"Head", hnl, v.rec("header-footer-end", 0, 4),
        v.rec("footer-start", Hex(0), 0, 10, 75, 0), b"Foot", hnl, v.rec("header-footer-end", 0, 6),
        v.rec("font", 0, 0, 10, 0, 240, b"Times"), b"Before ", v.empty("bold-on"), b"bold", v.empty("bold-off"), hnl,
        v.rec("picture-frame", 0), v.rec("picture", graphics_picture().hex().upper().encode()),
        b"After", hnl,
    ])


FIXTURES = {"macwrite_sweep.int": header_footer_picture}


def main():
    write_fixtures(FIXTURES)


if __name__ == "__main__":
    main()
