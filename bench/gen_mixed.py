"""Write mixed JSON documents of about 1, 10 and 100 MB for the benchmarks.

Each document is one array of records drawn in turn from the same fixed pool
(seeded, so every run writes the same bytes), so the mix of content is the
same at every size and only the length changes. The records are of three
kinds in turn, modelled on the three corpus files: status messages (long
ASCII and non-ASCII texts, escaped quotes and slashes, nested objects),
catalogue entries (structure and small integers) and map features (arrays
of decimals with 15 to 17 significant digits).

    python bench/gen_mixed.py OUT_DIR [--sizes 1,10,100]

Writes OUT_DIR/mixed_<n>mb.json; a file already of the right content is kept.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import sys

POOL_SIZE = 1200
SEED = 20240601

WORDS = ["alpha", "beta", "gamma", "delta", "lorem", "ipsum", "dolor", "sit", "amet", "quarvo",
         "index", "node", "value", "array", "object", "string", "number", "music", "concert",
         "today", "great", "new", "photo", "city", "night", "love", "check", "this", "out"]
NON_ASCII = ["café", "naïve", "Größe", "東京", "日本語のテキスト", "😀", "Ωmega", "привет", "ĉapelo",
             "お疲れ様です", "ありがとう", "¿qué?", "Zürich", "♫", "→"]
VENUES = ["PLEYEL_PLEYEL", "OPERA_BASTILLE", "SALLE_GAVEAU", "CITE_MUSIQUE"]


def _text(rng: random.Random, lo: int, hi: int) -> str:
    words = []
    for _ in range(rng.randint(lo, hi)):
        words.append(rng.choice(NON_ASCII) if rng.random() < 0.2 else rng.choice(WORDS))
    return " ".join(words)


def _status(rng: random.Random) -> dict:
    """Like the statuses of twitter.json: long texts, non-ASCII, markup with
    quotes and slashes to escape, a nested user and entities."""
    app = rng.choice(WORDS)
    text = _text(rng, 8, 24)
    if rng.random() < 0.3:
        text += '\n"' + rng.choice(WORDS) + '" http://t.co/' + rng.choice(WORDS)
    start = rng.randint(0, 40)
    return {
        "created_at": "Sun Aug 31 00:%02d:%02d +0000 2014" % (rng.randint(0, 59), rng.randint(0, 59)),
        "id": rng.randint(10**17, 10**18),
        "id_str": str(rng.randint(10**17, 10**18)),
        "text": text,
        "source": '<a href="http://' + app + '.example/app" rel="nofollow">' + app + "</a>",
        "truncated": False,
        "in_reply_to_status_id": None if rng.random() < 0.7 else rng.randint(10**17, 10**18),
        "user": {
            "id": rng.randint(10**6, 10**10),
            "name": _text(rng, 1, 2),
            "screen_name": rng.choice(WORDS) + str(rng.randint(0, 9999)),
            "location": _text(rng, 0, 2),
            "description": _text(rng, 4, 16),
            "url": None if rng.random() < 0.5 else "http://" + rng.choice(WORDS) + ".example/",
            "followers_count": rng.randint(0, 50000),
            "friends_count": rng.randint(0, 5000),
            "verified": rng.random() < 0.05,
            "lang": rng.choice(["ja", "en", "es", "fr"]),
        },
        "entities": {
            "hashtags": [{"text": rng.choice(WORDS), "indices": [start, start + rng.randint(3, 12)]}
                         for _ in range(rng.randint(0, 2))],
            "urls": [],
            "user_mentions": [{"screen_name": rng.choice(WORDS), "id": rng.randint(10**6, 10**10),
                               "indices": [start, start + 9]} for _ in range(rng.randint(0, 2))],
        },
        "retweet_count": rng.randint(0, 500),
        "favorited": False,
        "lang": rng.choice(["ja", "en", "es"]),
    }


def _performance(rng: random.Random) -> dict:
    """Like the performances of citm_catalog.json: structure and small
    integers."""
    return {
        "eventId": rng.randint(138586341, 339420802),
        "id": rng.randint(339887544, 341181232),
        "logo": None if rng.random() < 0.6 else "/images/UE0AAAAACEKo6QAAAA%dDVCI" % rng.randint(0, 99),
        "name": None,
        "prices": [{"amount": rng.choice([9000, 23000, 44500, 90250]),
                    "audienceSubCategoryId": 337100890,
                    "seatCategoryId": rng.randint(338937235, 338937300)}
                   for _ in range(rng.randint(1, 4))],
        "seatCategories": [{"areas": [{"areaId": rng.randint(205705993, 205706009), "blockIds": []}
                                      for _ in range(rng.randint(1, 6))],
                            "seatCategoryId": rng.randint(338937235, 338937300)}
                           for _ in range(rng.randint(1, 3))],
        "seatMapImage": None,
        "start": rng.randint(1372532400000, 1389819600000),
        "venueCode": rng.choice(VENUES),
    }


def _feature(rng: random.Random) -> dict:
    """Like the features of canada.json: rings of coordinates with 15 to 17
    significant digits."""
    lon, lat = rng.uniform(-140, -50), rng.uniform(42, 82)
    ring = []
    for _ in range(rng.randint(20, 60)):
        lon += rng.uniform(-0.01, 0.01)
        lat += rng.uniform(-0.01, 0.01)
        ring.append([lon, lat])
    return {"type": "Feature", "properties": {"name": rng.choice(WORDS)},
            "geometry": {"type": "Polygon", "coordinates": [ring]}}


def pool() -> list[str]:
    """The pool of records, each already serialised without its id: the
    three kinds in turn, as raw UTF-8 (a fifth of them with \\u escapes)."""
    rng = random.Random(SEED)
    makers = [_status, _performance, _feature]
    out = []
    for k in range(POOL_SIZE):
        out.append(json.dumps(makers[k % 3](rng), ensure_ascii=rng.random() < 0.2,
                              separators=(", ", ": ")))
    return out


def write(path: str, target_bytes: int, records: list[str]) -> None:
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"[\n")
        size = 2
        i = 0
        while True:
            rec = records[i % len(records)]
            chunk = ('{"seq": %d, ' % i + rec[1:]).encode()
            sep = b",\n" if i else b""
            f.write(sep + chunk)
            size += len(sep) + len(chunk)
            i += 1
            if size + 2 >= target_bytes:
                break
        f.write(b"\n]")
    os.replace(tmp, path)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out_dir")
    ap.add_argument("--sizes", default="1,10,100", help="sizes in MB, comma-separated")
    args = ap.parse_args(argv)
    os.makedirs(args.out_dir, exist_ok=True)
    records = pool()
    # A stamp of the generator's output, so a changed generator rewrites the files.
    stamp = hashlib.sha256("\n".join(records).encode()).hexdigest()[:16]
    for mb in (int(s) for s in args.sizes.split(",") if s):
        path = os.path.join(args.out_dir, f"mixed_{mb}mb.json")
        stamp_path = path + ".stamp"
        if os.path.exists(path) and os.path.exists(stamp_path):
            with open(stamp_path) as f:
                if f.read().strip() == stamp:
                    continue
        write(path, mb * 1000 * 1000, records)
        with open(stamp_path, "w") as f:
            f.write(stamp + "\n")
        print(f"wrote {path} ({os.path.getsize(path) / 1e6:.1f} MB)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
