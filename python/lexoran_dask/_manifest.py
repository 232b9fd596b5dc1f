"""The small file that lists a saved sharded model's index files."""

import json
import os
import re

NAME = "manifest.json"
FORMAT = "lexoran-sharded-model"
VERSION = 1
# Shard files are plain names inside the model's directory: a manifest cannot point elsewhere.
_SHARD_FILE = re.compile(r"shard-[0-9]{5,}\.lexoran")


def shard_file(i):
    return f"shard-{i:05d}.lexoran"


def write(directory, class_name, documents):
    manifest = {"format": FORMAT, "version": VERSION, "class": class_name,
                "shards": [{"file": shard_file(i), "documents": n} for i, n in enumerate(documents)]}
    path = os.path.join(directory, NAME)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(manifest, out, indent=1)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


def read(directory, classes):
    """(class name, [(shard path, documents)]); ValueError naming what is wrong."""
    path = os.path.join(directory, NAME)
    with open(path, encoding="utf-8") as file:
        try:
            manifest = json.load(file)
        except json.JSONDecodeError as error:
            raise ValueError(f"{path}: not a sharded model manifest ({error})") from None

    def bad(what):
        return ValueError(f"{path}: {what}")

    if not isinstance(manifest, dict) or manifest.get("format") != FORMAT:
        raise bad("not a sharded model manifest")
    if manifest.get("version") != VERSION:
        raise bad(f"version {manifest.get('version')!r}, this lexoran_dask reads {VERSION}")
    class_name = manifest.get("class")
    if class_name not in classes:
        raise bad(f"unknown model class {class_name!r}")
    shards = manifest.get("shards")
    if not isinstance(shards, list) or not shards:
        raise bad("no shards listed")
    listed = []
    for i, shard in enumerate(shards):
        name = shard.get("file") if isinstance(shard, dict) else None
        documents = shard.get("documents") if isinstance(shard, dict) else None
        if not isinstance(name, str) or not _SHARD_FILE.fullmatch(name):
            raise bad(f"shard {i}: file name {name!r} is not a shard file of this directory")
        if type(documents) is not int or documents < 0:
            raise bad(f"shard {i}: document count {documents!r} is not a non-negative int")
        listed.append((os.path.join(directory, name), documents))
    return class_name, listed
