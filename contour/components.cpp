// Connected components streamed over a binary map: union-find over the runs of two rows at a
// time. A component's record is handed on and recycled as soon as a row passes without any of
// its runs, so the memory is one record per run of a row whatever the image holds; no label is
// ever stored per pixel.
#include <cstddef>

#include "contour/contour_steps.h"
#include "foundation/alloc.h"

namespace dm {

namespace {

struct Run {
  int x0;
  int x1;  // inclusive
  int node;
};

struct Node {
  int parent;
  int lastRow;  // the last row holding one of its runs; EMITTED once handed on
  ContourComponent c;
};

constexpr int EMITTED = -1;

struct Labeller {
  Node* nodes;
  int* freeList;
  int freeCount;
  int* retired;  // records to recycle at the end of the row
  int retiredCount;
  Run* prev;  // the previous row's runs, each labelled with its component's root
  Run* cur;
  int prevCount;
  int curCount;
  int scan;  // the first run of prev that a run further right can still touch
  ComponentSink sink;
  void* context;
  unsigned char* block;
};

int Find(Node* nodes, int n) {
  while (nodes[n].parent != n) {
    nodes[n].parent = nodes[nodes[n].parent].parent;
    n = nodes[n].parent;
  }
  return n;
}

bool Before(const ContourComponent& a, const ContourComponent& b) {
  return a.seedY < b.seedY || (a.seedY == b.seedY && a.seedX < b.seedX);
}

// The component keeps the record of its earlier seed, so its seed stays its first cell.
void Unite(Labeller* l, int a, int b) {
  a = Find(l->nodes, a);
  b = Find(l->nodes, b);
  if (a == b) {
    return;
  }
  if (Before(l->nodes[b].c, l->nodes[a].c)) {
    const int t = a;
    a = b;
    b = t;
  }
  ContourComponent& keep = l->nodes[a].c;
  const ContourComponent& gone = l->nodes[b].c;
  keep.x0 = gone.x0 < keep.x0 ? gone.x0 : keep.x0;
  keep.x1 = gone.x1 > keep.x1 ? gone.x1 : keep.x1;
  keep.y0 = gone.y0 < keep.y0 ? gone.y0 : keep.y0;
  keep.y1 = gone.y1 > keep.y1 ? gone.y1 : keep.y1;
  keep.area += gone.area;
  keep.runs += gone.runs;
  l->nodes[b].parent = a;
  l->retired[l->retiredCount++] = b;
}

bool LabellerInit(Labeller* l, int width, ComponentSink sink, void* context) {
  // A row holds at most (width + 1) / 2 runs; records alive at once are the previous row's
  // components and the current row's new ones.
  const std::size_t maxRuns = static_cast<std::size_t>(width) / 2 + 1;
  const std::size_t maxNodes = 2 * maxRuns + 2;
  l->block = static_cast<unsigned char*>(
      DmAlloc(maxNodes * sizeof(Node) + 2 * maxRuns * sizeof(Run) + 2 * maxNodes * sizeof(int)));
  if (l->block == nullptr) {
    return false;
  }
  l->nodes = reinterpret_cast<Node*>(l->block);
  l->prev = reinterpret_cast<Run*>(l->block + maxNodes * sizeof(Node));
  l->cur = l->prev + maxRuns;
  l->freeList = reinterpret_cast<int*>(l->cur + maxRuns);
  l->retired = l->freeList + maxNodes;
  l->freeCount = 0;
  for (std::size_t n = maxNodes; n > 0; --n) {
    l->freeList[l->freeCount++] = static_cast<int>(n - 1);
  }
  l->prevCount = 0;
  l->curCount = 0;
  l->retiredCount = 0;
  l->scan = 0;
  l->sink = sink;
  l->context = context;
  return true;
}

void BeginRow(Labeller* l) {
  l->curCount = 0;
  l->retiredCount = 0;
  l->scan = 0;
}

// Runs arrive left to right; one touches the runs of the previous row that overlap it or meet
// it at a corner.
void AddRun(Labeller* l, int x0, int x1, int y) {
  int node = -1;
  while (l->scan < l->prevCount && l->prev[l->scan].x1 < x0 - 1) {
    ++l->scan;
  }
  for (int q = l->scan; q < l->prevCount && l->prev[q].x0 <= x1 + 1; ++q) {
    if (node < 0) {
      node = Find(l->nodes, l->prev[q].node);
    } else {
      Unite(l, node, l->prev[q].node);
      node = Find(l->nodes, node);
    }
  }
  if (node < 0) {
    node = l->freeList[--l->freeCount];
    Node& fresh = l->nodes[node];
    fresh.parent = node;
    fresh.c = ContourComponent{x0, y, x1, y, x0, y, 0, 0};
  }
  ContourComponent& c = l->nodes[node].c;
  c.x0 = x0 < c.x0 ? x0 : c.x0;
  c.x1 = x1 > c.x1 ? x1 : c.x1;
  c.y1 = y;
  c.area += x1 - x0 + 1;
  c.runs += 1;
  l->nodes[node].lastRow = y;
  l->cur[l->curCount++] = Run{x0, x1, node};
}

void EndRow(Labeller* l, int y) {
  for (int i = 0; i < l->curCount; ++i) {
    l->cur[i].node = Find(l->nodes, l->cur[i].node);
    l->nodes[l->cur[i].node].lastRow = y;
  }
  // A component of the previous row without a run in this one is complete.
  for (int i = 0; i < l->prevCount; ++i) {
    const int r = Find(l->nodes, l->prev[i].node);
    if (l->nodes[r].lastRow != y && l->nodes[r].lastRow != EMITTED) {
      l->nodes[r].lastRow = EMITTED;
      l->sink(l->context, l->nodes[r].c);
      l->retired[l->retiredCount++] = r;
    }
  }
  for (int i = 0; i < l->retiredCount; ++i) {
    l->freeList[l->freeCount++] = l->retired[i];
  }
  Run* t = l->prev;
  l->prev = l->cur;
  l->cur = t;
  l->prevCount = l->curCount;
}

void Finish(Labeller* l) {
  for (int i = 0; i < l->prevCount; ++i) {
    const int r = l->prev[i].node;
    if (l->nodes[r].lastRow != EMITTED) {
      l->nodes[r].lastRow = EMITTED;
      l->sink(l->context, l->nodes[r].c);
    }
  }
  DmFree(l->block);
  l->block = nullptr;
}

}  // namespace

int StreamComponents(const uint8* map, int width, int height, uint8 kind, ComponentSink sink,
                     void* context) {
  if (map == nullptr || sink == nullptr || width <= 0 || height <= 0) {
    return ERR_BAD_ARG;
  }
  Labeller l;
  if (!LabellerInit(&l, width, sink, context)) {
    return ERR_NO_MEMORY;
  }
  for (int y = 0; y < height; ++y) {
    const uint8* row = map + static_cast<std::ptrdiff_t>(y) * width;
    BeginRow(&l);
    for (int x = 0; x < width;) {
      if ((row[x] & kind) == 0) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && (row[x] & kind) != 0) {
        ++x;
      }
      AddRun(&l, x0, x - 1, y);
    }
    EndRow(&l, y);
  }
  Finish(&l);
  return OK;
}

int StreamBothKinds(const uint8* map, int width, int height, ComponentSink darkSink,
                    void* darkContext, ComponentSink lightSink, void* lightContext) {
  if (map == nullptr || darkSink == nullptr || lightSink == nullptr || width <= 0 || height <= 0) {
    return ERR_BAD_ARG;
  }
  Labeller dark;
  Labeller light;
  if (!LabellerInit(&dark, width, darkSink, darkContext)) {
    return ERR_NO_MEMORY;
  }
  if (!LabellerInit(&light, width, lightSink, lightContext)) {
    DmFree(dark.block);
    return ERR_NO_MEMORY;
  }
  for (int y = 0; y < height; ++y) {
    const uint8* row = map + static_cast<std::ptrdiff_t>(y) * width;
    BeginRow(&dark);
    BeginRow(&light);
    int darkStart = -1;
    int lightStart = -1;
    // Stretches of equal cells at a time: a kind's run can only start or end where the cell
    // changes, and at full resolution most cells repeat the one before.
    for (int x = 0; x < width;) {
      const uint8 v = row[x];
      int end = x + 1;
      while (end < width && row[end] == v) {
        ++end;
      }
      if ((v & CONTOUR_DARK) != 0) {
        darkStart = darkStart < 0 ? x : darkStart;
      } else if (darkStart >= 0) {
        AddRun(&dark, darkStart, x - 1, y);
        darkStart = -1;
      }
      if ((v & CONTOUR_LIGHT) != 0) {
        lightStart = lightStart < 0 ? x : lightStart;
      } else if (lightStart >= 0) {
        AddRun(&light, lightStart, x - 1, y);
        lightStart = -1;
      }
      x = end;
    }
    if (darkStart >= 0) {
      AddRun(&dark, darkStart, width - 1, y);
    }
    if (lightStart >= 0) {
      AddRun(&light, lightStart, width - 1, y);
    }
    EndRow(&dark, y);
    EndRow(&light, y);
  }
  Finish(&dark);
  Finish(&light);
  return OK;
}

namespace {

// DilateMap by 2, the only factor the stage uses: each level is built from the one before.
void DilateByTwo(const uint8* map, int width, int height, uint8* out) {
  const int ow = (width + 1) / 2;
  const int oh = (height + 1) / 2;
  const int pairs = width / 2;  // output cells covering two columns
  for (int oy = 0; oy < oh; ++oy) {
    uint8* o = out + static_cast<std::ptrdiff_t>(oy) * ow;
    const uint8* r0 = map + static_cast<std::ptrdiff_t>(2 * oy) * width;
    // A last odd row is covered alone: reading it twice changes nothing.
    const uint8* r1 = 2 * oy + 1 < height ? r0 + width : r0;
    for (int ox = 0; ox < pairs; ++ox) {
      const int x = 2 * ox;
      o[ox] = static_cast<uint8>((r0[x] | r0[x + 1] | r1[x] | r1[x + 1]) & CONTOUR_KINDS);
    }
    if (pairs < ow) {
      o[pairs] = static_cast<uint8>((r0[width - 1] | r1[width - 1]) & CONTOUR_KINDS);
    }
  }
}

}  // namespace

void DilateMap(const uint8* map, int width, int height, int factor, uint8* out) {
  if (factor == 2) {
    DilateByTwo(map, width, height, out);
    return;
  }
  const int ow = (width + factor - 1) / factor;
  const int oh = (height + factor - 1) / factor;
  for (int oy = 0; oy < oh; ++oy) {
    uint8* o = out + static_cast<std::ptrdiff_t>(oy) * ow;
    const int y1 = (oy + 1) * factor < height ? (oy + 1) * factor : height;
    for (int ox = 0; ox < ow; ++ox) {
      const int x0 = ox * factor;
      const int x1 = x0 + factor < width ? x0 + factor : width;
      uint8 v = 0;
      for (int y = oy * factor; y < y1; ++y) {
        const uint8* row = map + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = x0; x < x1; ++x) {
          v = static_cast<uint8>(v | row[x]);
        }
      }
      o[ox] = static_cast<uint8>(v & CONTOUR_KINDS);
    }
  }
}

}  // namespace dm
