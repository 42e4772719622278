"""Images per second of datamatrix2d.batch.read_paths over a folder of images: in one process,
on four local processes, and on a two-worker Dask LocalCluster (started once, before timing).
Each configuration runs REPEATS times (default 5); the median is printed.

    build/normal/tools/dmrun --write-scenes /tmp/scenes --scenes=clean,rotated,noisy
    ENV/bin/python python/bench/throughput.py /tmp/scenes [REPEATS]
"""

import statistics
import sys
import time

from datamatrix2d.batch import find_images, read_paths


def rate(paths, repeats, **how):
    rates = []
    for _ in range(repeats):
        start = time.perf_counter()
        rows = read_paths(paths, **how)
        rates.append(len(paths) / (time.perf_counter() - start))
    decoded = len({r["path"] for r in rows if r["status"] == "decoded"})
    return statistics.median(rates), min(rates), max(rates), decoded


def main():
    paths = find_images(sys.argv[1:2])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print("%d images, median of %d runs (images per second; min-max)" % (len(paths), repeats))
    show = "%-34s %8.1f   (%.1f-%.1f)   %d decoded"
    print(show % (("one process (jobs=1)",) + rate(paths, repeats, jobs=1)))
    print(show % (("four local processes (jobs=4)",) + rate(paths, repeats, jobs=4)))
    import distributed

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        read_paths(paths[:4], client=client)  # the workers import the module once
        print(show % (("Dask LocalCluster, 2 workers",) + rate(paths, repeats, client=client)))


if __name__ == "__main__":
    main()
