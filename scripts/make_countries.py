#!/usr/bin/env python3
"""Builds the two compiled-in country lists from data/countries.tsv.

The table has one row per country: code, cloud region, English name, Chinese name
(tab-separated; lines starting with '#' are comments). Each output is an XML
property list of dicts with the keys countryCode, machineCode and name, ordered by
the name in ascending character-code order.

    make_countries.py            write app/core/countries/*.plist
    make_countries.py --check    exit 1 when the written files are not current
"""
import argparse
import pathlib
import re
import sys
from xml.sax.saxutils import escape

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "data" / "countries.tsv"
OUT_DIR = ROOT / "app" / "core" / "countries"
OUTPUTS = {
    "RKFCountryDefaultList_en.plist": 2,     # column of the English name
    "RKFCountryDefaultList_zh_cn.plist": 3,  # column of the Chinese name
}

HEADER = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
          '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
          '<plist version="1.0">\n<array>\n')
FOOTER = '</array>\n</plist>\n'


def read_table(path):
    rows, seen = [], set()
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) != 4 or not all(c.strip() == c and c for c in cols):
            sys.exit(f"{path}:{number}: expected 4 non-empty tab-separated columns")
        code, region = cols[0], cols[1]
        if not re.fullmatch(r"[A-Z]{2}", code):
            sys.exit(f"{path}:{number}: country code {code!r} is not two capital letters")
        if not re.fullmatch(r"[a-z][a-z0-9]*", region):
            sys.exit(f"{path}:{number}: region {region!r} is not a lower-case host label")
        if code in seen:
            sys.exit(f"{path}:{number}: country code {code} appears twice")
        seen.add(code)
        rows.append(cols)
    return rows


def render(rows, name_column):
    parts = [HEADER]
    for row in sorted(rows, key=lambda r: r[name_column]):
        parts.append("\t<dict>\n")
        for key, value in (("countryCode", row[0]), ("machineCode", row[1]),
                           ("name", row[name_column])):
            parts.append(f"\t\t<key>{key}</key>\n\t\t<string>{escape(value)}</string>\n")
        parts.append("\t</dict>\n")
    parts.append(FOOTER)
    return "".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the written files instead of writing them")
    parser.add_argument("--out", type=pathlib.Path, default=OUT_DIR)
    args = parser.parse_args()

    rows = read_table(TABLE)
    stale = []
    for file_name, column in OUTPUTS.items():
        text = render(rows, column)
        target = args.out / file_name
        if args.check:
            if not target.exists() or target.read_text(encoding="utf-8") != text:
                stale.append(str(target))
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
    if stale:
        print("out of date with data/countries.tsv (run scripts/make_countries.py):",
              *stale, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
