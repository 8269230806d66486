#!/usr/bin/env python3
"""Checks the links between the project's pages: README.md and docs/*.md.

Every link that is not to a web address must name a file of the tree, and
its #anchor, when it names a page, a heading of that page, spelt as the
pages' renderer makes an anchor of it (lower case, punctuation dropped,
blanks as "-", "-1", "-2", ... after a heading seen before).

    check_doc_links.py SOURCE_ROOT

Prints one line per broken link (page, line, link, what is wrong) and exits 1
when there is any, 2 for a usage error or a tree without the README.
"""

import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchor_of(heading):
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(page):
    """The anchors of a page's headings, code blocks left out."""
    anchors = set()
    seen = {}
    fenced = False
    with open(page, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("```"):
                fenced = not fenced
            elif not fenced and re.match(r"#{1,6} ", line):
                anchor = anchor_of(line.lstrip("#"))
                count = seen.get(anchor, 0)
                seen[anchor] = count + 1
                anchors.add(anchor if count == 0 else "%s-%d" % (anchor, count))
    return anchors


def pages(root):
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        found += sorted(os.path.join(docs, name) for name in os.listdir(docs)
                        if name.endswith(".md"))
    return found


def broken_links(root):
    problems = []
    for page in pages(root):
        fenced = False
        with open(page, encoding="utf-8") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for link in LINK.findall(line):
                if re.match(r"[a-z]+:", link):
                    continue
                path, _, anchor = link.partition("#")
                target = (os.path.normpath(os.path.join(os.path.dirname(page), path))
                          if path else page)
                where = "%s:%d: %s" % (os.path.relpath(page, root), number, link)
                if not os.path.exists(target):
                    problems.append(where + ": no such file")
                elif anchor and target.endswith(".md") and anchor not in headings(target):
                    problems.append(where + ": no heading with that anchor")
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: check_doc_links.py SOURCE_ROOT", file=sys.stderr)
        sys.exit(2)
    root = sys.argv[1]
    if not os.path.isfile(os.path.join(root, "README.md")):
        print("check_doc_links: no README.md in " + root, file=sys.stderr)
        sys.exit(2)
    problems = broken_links(root)
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print("%d pages, every link found" % len(pages(root)))


if __name__ == "__main__":
    main()
