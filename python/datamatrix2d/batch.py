"""Reads many image files at once, on a pool of local processes or on a Dask cluster.

    from datamatrix2d.batch import read_paths
    rows = read_paths(["a.png", "b.jpg"], jobs=4)              # local processes
    rows = read_paths(paths, client=distributed.Client(addr))  # a Dask cluster

Each row is a dict: one per symbol (status "decoded", with every Symbol attribute), or one for
a file without a symbol (status "not-found" or "timeout") or one that could not be read (status
"error" and an "error" message). Rows keep the order of the paths, a file's symbols in the
order the reader gave them.

From the command line, one JSON object per line with the fields of `dmread --json --all`:

    python3 -m datamatrix2d.batch DIR... --out results.jsonl [--scheduler ADDRESS] [--jobs N]
"""

import argparse
import concurrent.futures
import json
import math
import multiprocessing
import os
import sys

import datamatrix2d

__all__ = ["read_paths", "find_images", "json_record", "main"]

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".pgm", ".ppm")

# A 1 x 1 white PGM: reading it checks the options before any work is handed out, so that a
# bad option fails the call once rather than every file.
_PROBE = b"P5 1 1 255\n\xff"


def _shown(path):
    return os.fsdecode(os.fspath(path))


def _rows_for(path, options):
    """The rows of one file; runs in the workers."""
    shown = _shown(path)
    try:
        result = datamatrix2d.read_result(path, **options)
    except OSError as e:
        return [{"path": shown, "status": "error",
                 "error": "cannot open: " + (e.strerror or str(e))}]
    except (ValueError, MemoryError) as e:
        message = str(e)
        if message.startswith(shown + ": "):
            message = message[len(shown) + 2:]
        return [{"path": shown, "status": "error", "error": message}]
    if not result.symbols:
        return [{"path": shown, "status": result.status, "milliseconds": result.milliseconds}]
    rows = []
    for symbol in result.symbols:
        row = {"path": shown, "status": "decoded"}
        row.update(symbol.as_dict())
        row["milliseconds"] = result.milliseconds
        rows.append(row)
    return rows


def _rows_for_chunk(paths, options):
    return [_rows_for(path, options) for path in paths]


def _chunks(total, workers):
    # Chunks of a few files keep the messages to the workers few without leaving one worker
    # alone with a long tail at the end.
    size = max(1, min(16, total // (workers * 4)))
    return [range(start, min(total, start + size)) for start in range(0, total, size)]


def read_paths(paths, client=None, jobs=None, progress=None, **options):
    """Reads every file of `paths` and returns the rows (dicts), in the order of the paths.

    client    a distributed.Client: the files are read as tasks on its cluster; None for a
              pool of `jobs` local processes (default: one per processor; 1 reads in this
              process)
    progress  called as progress(done, total) as files are done (a few at a time)
    options   the options of datamatrix2d.read (shapes, polarity, mirrored, stages,
              max_symbols, timeout_ms, image_is_symbol)

    The local pool starts its processes with "spawn": a script that calls read_paths with
    jobs > 1 must do so under `if __name__ == "__main__":`, as multiprocessing requires.

    A row per symbol: path, status "decoded", index, bytes, text, length, rows, columns,
    corners, center, angle, mirrored, inverted, stage, identifier, gs1, eci, corrected,
    structured_append, reader_programming and milliseconds (the reader's call for the whole
    file). A file without a symbol gives one row with path, status "not-found" or "timeout"
    and milliseconds; a file that cannot be read or is no image one with path, status "error"
    and error.
    """
    datamatrix2d.read(_PROBE, **options)  # raises TypeError or ValueError for a bad option
    paths = [_shown(p) for p in paths]
    total = len(paths)
    done = 0

    def tick(count=1):
        nonlocal done
        done += count
        if progress is not None:
            progress(done, total)

    per_file = [None] * total
    if client is not None:
        from distributed import as_completed

        workers = max(1, sum(w.get("nthreads", 1)
                             for w in client.scheduler_info()["workers"].values()))
        chunks = _chunks(total, workers)
        futures = client.map(_rows_for_chunk, [[paths[i] for i in c] for c in chunks],
                             options=options, pure=False)
        index = {future.key: chunk for future, chunk in zip(futures, chunks)}
        for future in as_completed(futures):
            chunk = index[future.key]
            for i, rows in zip(chunk, future.result()):
                per_file[i] = rows
            tick(len(chunk))
    else:
        if jobs is None:
            jobs = os.cpu_count() or 1
        if jobs < 1:
            raise ValueError("jobs must be at least 1, not %r" % (jobs,))
        if jobs == 1 or total <= 1:
            for i, path in enumerate(paths):
                per_file[i] = _rows_for(path, options)
                tick()
        else:
            chunks = _chunks(total, jobs)
            # spawn, not fork: the caller may run threads (a Dask client, a thread pool), and a
            # forked child would inherit their locks in whatever state they were.
            context = multiprocessing.get_context("spawn")
            with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(chunks)),
                                                        mp_context=context) as pool:
                pending = {pool.submit(_rows_for_chunk, [paths[i] for i in chunk], options): chunk
                           for chunk in chunks}
                for future in concurrent.futures.as_completed(pending):
                    chunk = pending[future]
                    for i, rows in zip(chunk, future.result()):
                        per_file[i] = rows
                    tick(len(chunk))
    return [row for rows in per_file for row in rows]


def find_images(inputs):
    """The image files of `inputs`: each a file (taken as it is) or a directory (searched
    recursively for .png, .jpg, .jpeg, .pgm and .ppm files, in sorted order)."""
    found = []
    for item in inputs:
        item = _shown(item)
        if os.path.isdir(item):
            for folder, dirs, files in os.walk(item):
                dirs.sort()
                for name in sorted(files):
                    if name.lower().endswith(IMAGE_SUFFIXES):
                        found.append(os.path.join(folder, name))
        else:
            found.append(item)
    return found


def _number(value):
    # Three decimals, as dmread prints them; JSON has no NaN or infinity.
    return round(value, 3) if math.isfinite(value) else None


def json_record(row):
    """The row as dmread's JSON object (a dict in its field order): file, status, and for a
    symbol index, text (each byte as the character of the same number), length, rows, columns,
    corners, angle, mirrored, inverted, stage, identifier, gs1 (GS1 data only), eci,
    corrected, milliseconds."""
    record = {"file": row["path"], "status": row["status"]}
    if row["status"] == "error":
        record["error"] = row["error"]
        return record
    if row["status"] != "decoded":
        record["milliseconds"] = _number(row["milliseconds"])
        return record
    record["index"] = row["index"]
    record["text"] = row["bytes"].decode("latin-1")
    record["length"] = row["length"]
    record["rows"] = row["rows"]
    record["columns"] = row["columns"]
    record["corners"] = [[_number(x), _number(y)] for x, y in row["corners"]]
    record["angle"] = _number(row["angle"])
    record["mirrored"] = row["mirrored"]
    record["inverted"] = row["inverted"]
    record["stage"] = row["stage"]
    record["identifier"] = row["identifier"]
    if row["gs1"] is not None:
        record["gs1"] = row["gs1"]
    record["eci"] = [{"position": e["position"], "number": e["number"]} for e in row["eci"]]
    record["corrected"] = row["corrected"]
    record["milliseconds"] = _number(row["milliseconds"])
    return record


class _ProgressBar:
    """A one-line bar on standard error, redrawn in place and cleared at the end."""

    def __init__(self, stream):
        self.stream = stream
        self.shown = False

    def __call__(self, done, total):
        width = 30
        filled = width * done // total if total else width
        self.stream.write("\r\033[Kdatamatrix2d.batch: [%s%s] %d/%d files"
                          % ("#" * filled, " " * (width - filled), done, total))
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m datamatrix2d.batch",
        description="Read the Data Matrix symbols of many image files at once and write one "
                    "JSON object per symbol (or per file without one) and line, with the "
                    "fields of dmread --json --all.",
        epilog="Exit status: 0 every file held a symbol, 1 some file had none (and none had an "
               "error), 2 a usage error or a file that could not be read.")
    p.add_argument("inputs", nargs="+", metavar="DIR",
                   help="a directory (searched recursively for .png, .jpg, .jpeg, .pgm, .ppm) "
                        "or an image file")
    p.add_argument("--out", default="-", metavar="FILE",
                   help="where the JSON lines go (default: standard output)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="the address of a Dask scheduler, e.g. tcp://host:8786: read on its "
                        "cluster instead of local processes")
    p.add_argument("--jobs", type=int, metavar="N",
                   help="local processes, without --scheduler (default: one per processor; 1 "
                        "reads in this one)")
    p.add_argument("--shapes", default="square,rectangle,dmre", metavar="LIST",
                   help="square, rectangle, dmre, comma-separated (default: all three)")
    p.add_argument("--polarity", default="both", choices=["dark", "light", "both"])
    p.add_argument("--no-mirror", action="store_true",
                   help="do not look for symbols seen mirrored")
    p.add_argument("--stages", default="first,second,third", metavar="LIST",
                   help="first, second, third, comma-separated (default: all three)")
    p.add_argument("--max-symbols", type=int, default=0, metavar="N",
                   help="the most symbols per file (default 0: every one)")
    p.add_argument("--timeout", type=int, default=0, metavar="MS",
                   help="the time budget of each file in milliseconds (default 0: none)")
    return p


def main(argv=None):
    args = _parser().parse_args(argv)
    prog = "datamatrix2d.batch"
    if args.jobs is not None and args.jobs < 1:
        print("%s: --jobs must be at least 1, not %d" % (prog, args.jobs), file=sys.stderr)
        return 2
    options = {"shapes": args.shapes, "polarity": args.polarity, "mirrored": not args.no_mirror,
               "stages": args.stages, "max_symbols": args.max_symbols,
               "timeout_ms": args.timeout}
    try:
        datamatrix2d.read(_PROBE, **options)
    except (TypeError, ValueError) as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        return 2
    for item in args.inputs:
        if not os.path.exists(item):
            print("%s: %s: no such file or directory" % (prog, item), file=sys.stderr)
            return 2
    paths = find_images(args.inputs)
    if not paths:
        print("%s: no image files (.png, .jpg, .jpeg, .pgm, .ppm) in %s"
              % (prog, ", ".join(args.inputs)), file=sys.stderr)
        return 2
    try:
        out = sys.stdout if args.out == "-" else open(args.out, "w", encoding="utf-8")
    except OSError as e:
        print("%s: %s: cannot write: %s" % (prog, args.out, e.strerror or e), file=sys.stderr)
        return 2
    bar = _ProgressBar(sys.stderr) if sys.stderr.isatty() else None
    client = None
    try:
        if args.scheduler:
            try:
                from distributed import Client
            except ImportError:
                print("%s: --scheduler needs Dask's distributed package" % prog,
                      file=sys.stderr)
                return 2
            try:
                client = Client(args.scheduler, timeout="20s")
            except (OSError, TimeoutError, ValueError) as e:
                print("%s: cannot reach the scheduler at %s: %s" % (prog, args.scheduler, e),
                      file=sys.stderr)
                return 2
        try:
            rows = read_paths(paths, client=client, jobs=args.jobs, progress=bar, **options)
        except Exception as e:  # a worker or the cluster failed: one line, not a traceback
            if bar is not None:
                bar.clear()
            print("%s: the batch failed: %s: %s" % (prog, type(e).__name__, e), file=sys.stderr)
            return 2
    finally:
        if bar is not None:
            bar.clear()
        if client is not None:
            client.close()
    status = 0
    try:
        for row in rows:
            out.write(json.dumps(json_record(row)) + "\n")
            if row["status"] == "error":
                print("%s: %s: %s" % (prog, row["path"], row["error"]), file=sys.stderr)
                status = 2
            elif row["status"] != "decoded" and status == 0:
                status = 1
        out.flush()
    except OSError as e:
        print("%s: %s: cannot write: %s" % (prog, args.out, e.strerror or e), file=sys.stderr)
        return 2
    finally:
        if out is not sys.stdout:
            out.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
