"""datamatrix2d.batch: the same rows in process, on local processes and on a Dask cluster, and
the command line's JSON lines."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import datamatrix2d
from datamatrix2d.batch import find_images, json_record, read_paths
from conftest import SAMPLE, SAMPLE_TEXT, corpus_images

DMREAD_FIELDS = ["file", "status", "index", "text", "length", "rows", "columns", "corners",
                 "angle", "mirrored", "inverted", "stage", "identifier", "eci", "corrected",
                 "milliseconds"]


def timeless(rows):
    return [{k: v for k, v in row.items() if k != "milliseconds"} for row in rows]


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    """The corpus, a blank image, a file that is no image, and one that does not exist."""
    folder = tmp_path_factory.mktemp("odd")
    junk = folder / "junk.png"
    junk.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(30))
    blank = folder / "blank.pgm"
    blank.write_bytes(b"P5\n40 30\n255\n" + bytes([230]) * 1200)
    return [str(p) for p in corpus_images()] + [str(blank), str(junk),
                                                   str(folder / "missing.png")]


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c:
        yield c


@pytest.fixture(scope="module")
def direct_rows(paths):
    """The rows built from the extension called directly, file after file."""
    rows = []
    for p in paths:
        try:
            result = datamatrix2d.read_result(p)
        except (OSError, ValueError):
            rows.append({"path": p, "status": "error"})
            continue
        if not result.symbols:
            rows.append({"path": p, "status": result.status})
        for s in result.symbols:
            rows.append(dict(path=p, status="decoded", **s.as_dict()))
    return rows


def test_rows_in_process_and_on_local_processes(paths, direct_rows):
    one = read_paths(paths, jobs=1)
    four = read_paths(paths, jobs=4)
    assert timeless(four) == timeless(one)
    assert [{k: v for k, v in r.items() if k not in ("milliseconds", "error")} for r in one] \
        == direct_rows
    assert any(r["status"] == "decoded" for r in one)
    assert any(r["status"] == "not-found" for r in one)
    errors = [r for r in one if r["status"] == "error"]
    assert [os.path.basename(r["path"]) for r in errors] == ["junk.png", "missing.png"]
    assert errors[1]["error"] == "cannot open: No such file or directory"
    assert "junk.png" not in errors[0]["error"] and errors[0]["error"]
    decoded = next(r for r in one if r["status"] == "decoded")
    for field in ("path", "text", "rows", "columns", "corners", "milliseconds"):
        assert field in decoded


def test_rows_on_a_dask_cluster(cluster, paths, direct_rows):
    distributed = pytest.importorskip("distributed")
    with distributed.Client(cluster) as client:
        on_cluster = read_paths(paths, client=client)
        assert timeless(on_cluster) == timeless(read_paths(paths, jobs=2))
        assert [{k: v for k, v in r.items() if k not in ("milliseconds", "error")}
                for r in on_cluster] == direct_rows
        # The options travel to the workers.
        narrowed = read_paths([str(SAMPLE)], client=client, shapes="rectangle")
        assert [r["status"] for r in narrowed] == ["not-found"]


def test_options_and_progress():
    seen = []
    rows = read_paths([SAMPLE, str(SAMPLE)], jobs=2, stages="second",
                      progress=lambda done, total: seen.append((done, total)))
    assert [(r["text"], r["stage"]) for r in rows] == [(SAMPLE_TEXT, "second")] * 2
    assert seen[-1] == (2, 2)
    with pytest.raises(ValueError, match="'circle'"):
        read_paths([SAMPLE], shapes="circle")
    with pytest.raises(TypeError, match="colour"):
        read_paths([SAMPLE], colour="blue")
    assert read_paths([], jobs=3) == []


def test_find_images(tmp_path):
    (tmp_path / "b").mkdir()
    for name in ("b/z.PNG", "a.jpg", "b/c.pgm", "notes.txt", "d.ppm", "e.jpeg"):
        (tmp_path / name).write_bytes(b"")
    found = [os.path.relpath(p, tmp_path) for p in find_images([tmp_path])]
    assert found == ["a.jpg", "d.ppm", "e.jpeg", os.path.join("b", "c.pgm"),
                     os.path.join("b", "z.PNG")]


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "datamatrix2d.batch", *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def test_command_line_writes_dmread_records(tmp_path):
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    shutil.copy(SAMPLE, folder / "sub" / "sample.png")
    (folder / "bad.pgm").write_bytes(b"P5 4 4 255\n")
    blank = bytes([255]) * 64
    (folder / "blank.pgm").write_bytes(b"P5 8 8 255\n" + blank)
    out = tmp_path / "results.jsonl"
    done = run_cli(folder, "--out", out, "--jobs", "2")
    assert done.returncode == 2, done.stderr  # an unreadable file
    # Not a terminal: no progress bar, only the line naming the bad file.
    assert done.stderr.splitlines() == [
        "datamatrix2d.batch: %s: %s" % (folder / "bad.pgm", json.loads(
            out.read_text().splitlines()[0])["error"])]
    records = [json.loads(line) for line in out.read_text().splitlines()]
    assert [(os.path.basename(r["file"]), r["status"]) for r in records] == [
        ("bad.pgm", "error"), ("blank.pgm", "not-found"), ("sample.png", "decoded")]
    assert list(records[0]) == ["file", "status", "error"]
    assert list(records[1]) == ["file", "status", "milliseconds"]
    symbol = records[2]
    assert list(symbol) == DMREAD_FIELDS
    assert symbol["text"] == SAMPLE_TEXT and symbol["length"] == len(SAMPLE_TEXT)
    (s,) = datamatrix2d.read(SAMPLE)
    assert symbol["corners"] == [[round(x, 3), round(y, 3)] for x, y in s.corners]
    assert (symbol["rows"], symbol["columns"], symbol["stage"], symbol["identifier"]) == \
        (s.rows, s.columns, s.stage, s.identifier)

    sample_only = run_cli(folder / "sub", "--jobs", "1", "--shapes", "square")
    assert sample_only.returncode == 0 and sample_only.stderr == ""
    assert json.loads(sample_only.stdout)["text"] == SAMPLE_TEXT
    assert run_cli(folder / "sub", "--shapes", "rectangle").returncode == 1
    for bad in (["--shapes", "circle"], ["--jobs", "0"], ["--polarity", "grey"]):
        wrong = run_cli(folder, *bad)
        assert wrong.returncode == 2 and wrong.stderr.strip(), bad
    assert run_cli(tmp_path / "nothing-here").returncode == 2


def test_command_line_on_a_scheduler(cluster, paths, tmp_path):
    folder = os.path.dirname(paths[0])
    local = run_cli(folder, "--out", tmp_path / "local.jsonl", "--jobs", "2")
    remote = run_cli(folder, "--out", tmp_path / "remote.jsonl", "--scheduler",
                     cluster.scheduler_address)
    assert remote.returncode == local.returncode, remote.stderr

    def records(name):
        return [{k: v for k, v in json.loads(line).items() if k != "milliseconds"}
                for line in (tmp_path / name).read_text().splitlines()]

    assert records("remote.jsonl") == records("local.jsonl")


def test_json_record_text_keeps_each_byte():
    row = {"path": "x.png", "status": "decoded", "index": 0, "bytes": b"A\xe9\x1d\x00",
           "length": 4, "rows": 10, "columns": 10,
           "corners": [(0.12345, 1.0), (2.0, 3.0), (4.0, 5.0), (6.0, float("nan"))],
           "angle": 90.00049, "mirrored": False, "inverted": True, "stage": "third",
           "identifier": "]d2", "gs1": "(01)123", "eci": [{"position": 1, "number": 3}],
           "corrected": 2, "milliseconds": 1.23456}
    record = json_record(row)
    assert record["text"] == "A\u00e9\u001d\u0000"
    assert record["corners"][0] == [0.123, 1.0] and record["corners"][3] == [6.0, None]
    assert record["angle"] == 90.0 and record["milliseconds"] == 1.235
    assert list(record) == DMREAD_FIELDS[:13] + ["gs1"] + DMREAD_FIELDS[13:]
    assert json.loads(json.dumps(record)) == record
