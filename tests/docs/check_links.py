#!/usr/bin/python3
"""Every relative link of the project's Markdown documents leads somewhere.

    check_links.py SOURCE_DIR

Checked: README.md, CONTRIBUTING.md, doc/*.md and the READMEs of the packages
(web/npm, bindings/python). A link or image `[text](target)` outside code must
name a file or directory that exists, relative to the document, and a
`#fragment` (alone, or after a Markdown file) one of the headings of that
document, as GitHub makes their anchors. Links with a scheme (https:, mailto:)
are not followed.
"""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)\)")


def prose_lines(path):
    """The lines of the document outside fenced blocks, with code spans removed."""
    fence = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.startswith("```"):
            fence = not fence
            continue
        if not fence:
            yield number, line.rstrip("\n")


def anchors(path):
    """The anchors of the headings of a Markdown document."""
    seen = {}
    result = set()
    for _, line in prose_lines(path):
        m = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if not m:
            continue
        slug = m.group(1).strip().lower()
        slug = re.sub(r"[^\w\- ]", "", slug)
        slug = slug.replace(" ", "-")
        if slug in seen:
            seen[slug] += 1
            slug = "%s-%d" % (slug, seen[slug])
        else:
            seen[slug] = 0
        result.add(slug)
    return result


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_links.py SOURCE_DIR")
    source = os.path.abspath(sys.argv[1])
    docs = ["README.md", "CONTRIBUTING.md", "web/npm/README.md", "bindings/python/README.md"]
    docs += sorted(os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "doc", "*.md")))
    failures = []
    checked = 0
    for doc in docs:
        path = os.path.join(source, doc)
        if not os.path.exists(path):
            failures.append("no " + doc)
            continue
        for number, line in prose_lines(path):
            for target in LINK.findall(line):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue
                checked += 1
                file, _, fragment = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
                if not os.path.exists(where):
                    failures.append("%s:%d: %s: no such file" % (doc, number, target))
                    continue
                if fragment and (not where.endswith(".md") or fragment not in anchors(where)):
                    failures.append("%s:%d: %s: no such heading" % (doc, number, target))
    for failure in failures:
        print("FAILED: " + failure)
    print("%d links checked, %d failures" % (checked, len(failures)))
    sys.exit(1 if failures or checked == 0 else 0)


main()
