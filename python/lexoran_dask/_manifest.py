"""The small file that lists a saved sharded model's index files and binds each to its model."""

import hashlib
import json
import os
import re
import uuid

NAME = "manifest.json"
FORMAT = "lexoran-sharded-model"
# 2: a model id, and for each shard a seal of its position and its file's header.
VERSION = 2
# Shard files are plain names inside the model's directory: a manifest cannot point elsewhere.
_SHARD_FILE = re.compile(r"shard-[0-9]{5,}\.lexoran")
_MAGIC = b"\x89LEXORAN"
_FIXED = 16  # magic, format version, header length


def shard_file(i):
    return f"shard-{i:05d}.lexoran"


def header_digest(path):
    """SHA-256 of an index file's header. The header holds the file's length, its class, its
    members and every section's checksum, so it names the whole content while only its first
    bytes are read."""
    with open(path, "rb") as file:
        fixed = file.read(_FIXED)
        if len(fixed) < _FIXED or not fixed.startswith(_MAGIC):
            raise ValueError(f"{path}: not a lexoran index file")
        length = int.from_bytes(fixed[12:16], "little")
        if not _FIXED <= length <= os.fstat(file.fileno()).st_size:
            raise ValueError(f"{path}: not a lexoran index file (its header length is {length})")
        return hashlib.sha256(fixed + file.read(length - _FIXED)).hexdigest()


def seal(model_id, position, digest):
    """What binds a shard's content to its place in one saved model."""
    return hashlib.sha256(f"{model_id}\n{position}\n{digest}".encode()).hexdigest()


def write(directory, class_name, documents, digests):
    """documents, digests: each shard's document count and header_digest, in corpus order."""
    model_id = uuid.uuid4().hex
    manifest = {"format": FORMAT, "version": VERSION, "class": class_name, "model": model_id,
                "documents": sum(documents),
                "shards": [{"file": shard_file(i), "documents": n, "seal": seal(model_id, i, digest)}
                           for i, (n, digest) in enumerate(zip(documents, digests))]}
    path = os.path.join(directory, NAME)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(manifest, out, indent=1)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


def read(directory, classes):
    """(class name, model id, [(shard path, documents, seal)]); ValueError naming what is wrong."""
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
    version = manifest.get("version")
    if version == 1:
        raise bad(f"version 1, whose shards are not bound to their model; this lexoran_dask reads {VERSION}: "
                  "build the model again and save it")
    if version != VERSION:
        raise bad(f"version {version!r}, this lexoran_dask reads {VERSION}")
    class_name = manifest.get("class")
    if class_name not in classes:
        raise bad(f"unknown model class {class_name!r}")
    model_id = manifest.get("model")
    if not isinstance(model_id, str) or not model_id:
        raise bad(f"model id {model_id!r} is not a string")
    shards = manifest.get("shards")
    if not isinstance(shards, list) or not shards:
        raise bad("no shards listed")
    listed = []
    for i, shard in enumerate(shards):
        name, documents, sealed = (shard.get(key) if isinstance(shard, dict) else None
                                   for key in ("file", "documents", "seal"))
        if not isinstance(name, str) or not _SHARD_FILE.fullmatch(name):
            raise bad(f"shard {i}: file name {name!r} is not a shard file of this directory")
        # Each place has its own file: no shard listed twice or out of its place.
        if name != shard_file(i):
            raise bad(f"shard {i}: file name {name!r}, where shard {i} is {shard_file(i)!r}")
        if type(documents) is not int or documents < 0:
            raise bad(f"shard {i}: document count {documents!r} is not a non-negative int")
        if not isinstance(sealed, str):
            raise bad(f"shard {i}: seal {sealed!r} is not a string")
        listed.append((os.path.join(directory, name), documents, sealed))
    total = manifest.get("documents")
    if type(total) is not int or total != sum(documents for _, documents, _ in listed):
        raise bad(f"the model's document count {total!r} is not the sum of its shards' "
                  f"({sum(documents for _, documents, _ in listed)})")
    return class_name, model_id, listed
