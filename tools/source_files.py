"""The C++ sources that the tree's checks read: every .h, .cpp and .inc file
under the folders that hold the program.

    import source_files
    for path, text in source_files.read(root):
        ...  # path relative to root, with "/"
"""
import os

FOLDERS = ("runtime", "console", "library", "view", "start")


def read(root):
    """(path, text) of each source file, folder by folder, names sorted."""
    for folder in FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    yield path, f.read()
