#!/usr/bin/env python3
"""The Markdown documents of the repository point at what exists: every
relative link names a file or folder of the repository (and a heading of a
Markdown file where it names one), and every path in backticks that starts
with a folder of the repository names a file or folder in it."""
import os
import pathlib
import re
import unittest

SOURCE = pathlib.Path(os.environ["ORVANE_SOURCE_DIR"])
# The folders a path in backticks is read as a repository path from.
FOLDERS = ("clustering", "programs", "tests", "fuzz", "bench", "python", "r", "examples", "doc", "scripts",
           ".ci")


def documents():
    """The Markdown files of the repository, outside build trees and hidden
    folders."""
    found = []
    for folder, subfolders, files in os.walk(SOURCE):
        subfolders[:] = [d for d in subfolders if not d.startswith((".", "build")) and
                         not os.path.islink(os.path.join(folder, d))]
        found += [pathlib.Path(folder, f) for f in files if f.endswith(".md")]
    return sorted(found)


def anchors(markdown):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    headings = re.findall(r"^#+ (.*)$", markdown.read_text(), re.MULTILINE)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


class Documents(unittest.TestCase):
    def testThereAreDocuments(self):
        names = {p.relative_to(SOURCE).as_posix() for p in documents()}
        self.assertLessEqual({"README.md", "doc/method.md", "doc/design.md"}, names)

    def testRelativeLinksExist(self):
        for document in documents():
            text = document.read_text()
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(document=document.relative_to(SOURCE).as_posix(), link=target):
                    path, _, anchor = target.partition("#")
                    resolved = (document.parent / path) if path else document
                    self.assertTrue(resolved.exists(), resolved)
                    if anchor:
                        self.assertIn(anchor, anchors(resolved))

    def testPathsInBackticksExist(self):
        pattern = re.compile(r"`((?:%s)/[^`\s*]*)`" % "|".join(re.escape(f) for f in FOLDERS))
        for document in documents():
            for path in pattern.findall(document.read_text()):
                with self.subTest(document=document.relative_to(SOURCE).as_posix(), path=path):
                    self.assertTrue((SOURCE / path).exists() or (SOURCE / path).is_symlink(), path)


if __name__ == "__main__":
    unittest.main()
