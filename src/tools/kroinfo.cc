// kroinfo: prints what is known about one machine: class, semiring and type; counts of
// states, arcs, final states and epsilon arcs with a components search; quantiles of
// the degree, label, multiplicity and cost distributions; the machine's properties;
// and the capabilities of its class. With -P the text goes to standard error and the
// machine to standard output, so that kroinfo can sit inside a pipeline.
//
// One pass over the states and their arcs gathers every count and, when quantiles are
// wanted, the data to rank: per-state degrees (doubles, one array per kind, sized from
// the state count), the admitted arcs' labels and costs and the final costs (stacks).
// A quantile row sorts its data once: O(n log n) for n values. Label and multiplicity
// data are ranked by sorting the values themselves rather than by histograms indexed
// by value, so memory follows the number of arcs and not the largest label.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/dfs.h"
#include "core/file.h"
#include "core/props.h"
#include "core/semiring.h"
#include "dst/containers.h"
#include "dst/heap.h"
#include "tools/lib/frame.h"

namespace {

constexpr KROUsageLine usage[] = {
    {.option = "-n", .text = "output various numeric info"},
    {.option = "-p", .text = "output kro props info"},
    {.option = "-t", .text = "test and output kro props info"},
    {.option = "-c", .text = "output kro class info"},
    {.option = "-q d", .text = "output quantiles for various data in intervals of width d"},
    {.option = "-b q1", .text = "begin quantiles at q1 (default: 0)"},
    {.option = "-e q2", .text = "end quantiles at q2 (default: 1)"},
    {.option = "-v", .text = "verbose (= -tcn -q.25)"},
    {.option = "-P", .text = "send info to stderr, input to stdout"},
    {.option = "-?", .text = "info/options"},
};
constexpr KROProgram program = {.optstring = "b:e:l:ptcnvq:L:P?",
                                .synopsis = "[kro] ",
                                .usage = usage,
                                .banner = true,
                                .min_args = 0,
                                .max_args = 1};

// The smallest quantile width: 1/q steps are allocated, so a smaller width could ask
// for more memory than any machine needs, and its step count would not fit an int.
constexpr double MIN_WIDTH = 1e-6;

// --- Quantile rows -------------------------------------------------------------------

int dcmp(void*, const void* a, const void* b) {
  double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int ccmp(void* arg, const void* a, const void* b) {
  SMR* smr = static_cast<SMR*>(arg);
  float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  if (smr->less(smr, x, y)) return -1;
  return smr->less(smr, y, x) ? 1 : 0;
}

void print_quantiles(FILE* out, const double* values, int begin, int end, const char* label) {
  fprintf(out, "%-24s\t", label);
  for (int i = begin; i <= end; i++) fprintf(out, "%-10.8g ", values[i]);
  fputc('\n', out);
}

void print_cquantiles(FILE* out, const float* values, int begin, int end, const char* label,
                      SMR* smr) {
  fprintf(out, "%-24s\t", label);
  char buf[SMR_COST_TEXT_MAX];
  for (int i = begin; i <= end; i++) {
    SMRCostToA(smr, buf, values[i]);
    fprintf(out, "%-10s ", buf);
  }
  fputc('\n', out);
}

// The rank of quantile step i of nq over n sorted values.
size_t rank(size_t n, int i, int nq) {
  return static_cast<size_t>(static_cast<double>(n - 1) * (static_cast<double>(i) / nq));
}

void quantiles(FILE* out, double* data, size_t n, double* q, int nq, int begin, int end,
               const char* label) {
  DSTHeapSort(KRODefaultHandle, data, n, sizeof(double), dcmp, nullptr);
  for (int i = 0; i <= nq; i++) q[i] = data[rank(n, i, nq)];
  print_quantiles(out, q, begin, end, label);
}

void cquantiles(FILE* out, float* costs, size_t n, float* q, int nq, int begin, int end,
                const char* label, SMR* smr) {
  DSTHeapSort(KRODefaultHandle, costs, n, sizeof(float), ccmp, smr);
  for (int i = 0; i <= nq; i++) q[i] = costs[rank(n, i, nq)];
  print_cquantiles(out, q, begin, end, label, smr);
}

// Quantiles of integer data given as its sorted values: walking the values with the
// running count c, step j takes the value at which c - 1 first reaches
// (total - 1) * j / nq. Returns false, leaving q alone, when there is no data.
bool vquantiles(const int32_t* sorted, size_t total, double* q, int nq) {
  if (total == 0) return false;
  int j = 0;
  for (size_t c = 1; c <= total && j <= nq; c++) {
    while (j <= nq && static_cast<double>(c - 1) >=
                          static_cast<double>(total - 1) * (static_cast<double>(j) / nq))
      q[j++] = sorted[c - 1];
  }
  return true;
}

// Sorts the values and prints their quantile row; a row without data prints its label
// alone.
void iquantiles(FILE* out, int32_t* values, double* q, int nq, int begin, int end,
                const char* label) {
  size_t total = DSTStackSize(values);
  std::sort(values, values + total);
  if (vquantiles(values, total, q, nq))
    print_quantiles(out, q, begin, end, label);
  else
    fprintf(out, "%-24s\t\n", label);
}

void lquantiles(FILE* out, double* q, int nq, int begin, int end, const char* label) {
  for (int i = 0; i <= nq; i++) q[i] = static_cast<double>(i) / nq;
  print_quantiles(out, q, begin, end, label);
}

// --- Counting ------------------------------------------------------------------------

struct Degrees {
  double* in = nullptr;
  double* out = nullptr;
};

// Everything one pass over the machine gathers. Degrees are indexed by state and
// destination; the pass checks every destination against the state count first.
struct Info {
  KRO* kro;
  SMR* smr;
  bool transducer;
  int mode;       // 0 every arc, 1 only input label L, 2 every input label but L
  int32_t label;  // L
  bool collect;   // gather the quantile data too

  Info(KRO* m, int label_mode, int32_t l, bool quantiles)
      : kro(m), smr(m->smr), transducer(m->type == 1), mode(label_mode), label(l),
        collect(quantiles) {}
  Info(const Info&) = delete;
  Info& operator=(const Info&) = delete;

  int32_t n = 0;
  long long arcs = 0, finals = 0, eps = 0, ieps = 0, oeps = 0;
  Degrees deg, epsdeg, iepsdeg, oepsdeg;

  bool final_costs_vary = false, arc_costs_vary = false;
  float* final_costs = nullptr;  // DSTStack
  float* arc_costs = nullptr;    // DSTStack
  int32_t* ilabels = nullptr;    // DSTStack
  int32_t* olabels = nullptr;    // DSTStack, transducers
  int32_t* imult = nullptr;      // DSTStack of multiplicities
  int32_t* omult = nullptr;
  int32_t* scratch = nullptr;    // one state's labels

  bool admits(const KROArc& a) const {
    if (mode == 1) return a.ilabel == label;
    if (mode == 2) return a.ilabel != label;
    return true;
  }

  ~Info() {
    SYSHandle* h = KRODefaultHandle;
    for (Degrees* d : {&deg, &epsdeg, &iepsdeg, &oepsdeg}) {
      h->memfree(h, d->in);
      h->memfree(h, d->out);
    }
    for (float* s : {final_costs, arc_costs}) DSTStackFree(s);
    for (int32_t* s : {ilabels, olabels, imult, omult, scratch}) DSTStackFree(s);
  }

  bool alloc(Degrees& d) {
    SYSHandle* h = KRODefaultHandle;
    d.in = DSTClrAlloc<double>(h, static_cast<size_t>(n));
    d.out = DSTClrAlloc<double>(h, static_cast<size_t>(n));
    return d.in && d.out;
  }

  static void count(Degrees& d, int32_t s, int32_t t) {
    d.out[s] += 1;
    d.in[t] += 1;
  }

  // The multiplicities of one state's labels: the sizes of the runs of equal labels.
  void multiplicities(int32_t*& mult) {
    size_t k = DSTStackSize(scratch);
    std::sort(scratch, scratch + k);
    for (size_t i = 0; i < k;) {
      size_t j = i + 1;
      while (j < k && scratch[j] == scratch[i]) j++;
      DSTStackPush(mult, static_cast<int32_t>(j - i));
      i = j;
    }
    DSTStackClear(scratch);
  }

  // Returns false when an allocation or a bad destination was reported and the
  // handle's error operation returned.
  bool run() {
    KROClass* cls = kro->cls;
    n = KROCountStates(kro);
    if (n <= 0) {
      n = 0;
      return true;
    }
    if (!alloc(deg) || !alloc(epsdeg)) return false;
    if (transducer && (!alloc(iepsdeg) || !alloc(oepsdeg))) return false;
    if (collect) {
      SYSHandle* h = KRODefaultHandle;
      final_costs = DSTStackCreate<float>(h, 1000);
      arc_costs = DSTStackCreate<float>(h, 1000);
      ilabels = DSTStackCreate<int32_t>(h, 1000);
      imult = DSTStackCreate<int32_t>(h, 1000);
      scratch = DSTStackCreate<int32_t>(h, 64);
      if (transducer) {
        olabels = DSTStackCreate<int32_t>(h, 1000);
        omult = DSTStackCreate<int32_t>(h, 1000);
      }
    }
    for (int32_t s = 0; s < n; s++) {
      float f = cls->final(kro, s);
      if (!smr->equal(smr, f, smr->zero)) {
        finals++;
        if (collect) {
          if (!smr->equal(smr, f, smr->one)) final_costs_vary = true;
          DSTStackPush(final_costs, f);
        }
      }
      KROArc* list = nullptr;
      int32_t narcs = cls->arcs(kro, s, &list);
      for (int32_t k = 0; k < narcs; k++) {
        const KROArc& a = list[k];
        if (!admits(a)) continue;
        int32_t t = a.nextstate;
        if (t < 0 || t >= n) {
          DSTError(kro->handle, "bad destination state, %d, from state %d -- kroinfo", t, s);
          return false;
        }
        arcs++;
        count(deg, s, t);
        if (a.ilabel == 0 && a.olabel == 0) {
          eps++;
          count(epsdeg, s, t);
        }
        if (transducer) {
          if (a.ilabel == 0) {
            ieps++;
            count(iepsdeg, s, t);
          }
          if (a.olabel == 0) {
            oeps++;
            count(oepsdeg, s, t);
          }
        }
        if (collect) {
          if (!smr->equal(smr, a.cost, smr->one)) arc_costs_vary = true;
          DSTStackPush(arc_costs, a.cost);
          DSTStackPush(ilabels, a.ilabel);
          if (transducer) DSTStackPush(olabels, a.olabel);
          DSTStackPush(scratch, a.ilabel);
        }
      }
      if (collect) {
        multiplicities(imult);
        if (transducer) {
          for (int32_t k = 0; k < narcs; k++)
            if (admits(list[k])) DSTStackPush(scratch, list[k].olabel);
          multiplicities(omult);
        }
      }
    }
    return true;
  }
};

struct Range {
  int nq, begin, end;
};

// Steps of width q between b and e: nq = 1/q steps (at least 1), begin = b/q and
// end = e/q truncated toward zero and clamped to 0 .. nq and begin .. nq. The clamps
// are taken before the conversion so that no value out of the int range is converted.
Range steps(double q, double b, double e) {
  Range r;
  r.nq = std::max(1, static_cast<int>(1 / q));
  auto clamp = [](double x, int lo, int hi) {
    if (!(x > lo)) return lo;  // NaN too
    if (x > hi) return hi;
    return static_cast<int>(x);
  };
  r.begin = clamp(b / q, 0, r.nq);
  r.end = clamp(e / q, r.begin, r.nq);
  return r;
}

void print_quantile_rows(FILE* out, Info& info, double q, double b, double e) {
  SYSHandle* h = KRODefaultHandle;
  Range r = steps(q, b, e);
  double* dq = DSTAlloc<double>(h, static_cast<size_t>(r.nq) + 1);
  float* cq = DSTAlloc<float>(h, static_cast<size_t>(r.nq) + 1);
  if (!dq || !cq) {
    h->memfree(h, dq);
    h->memfree(h, cq);
    return;
  }
  bool t = info.transducer;
  size_t n = static_cast<size_t>(info.n);
  auto degrees = [&](Degrees& d, const char* in, const char* out_label) {
    quantiles(out, d.in, n, dq, r.nq, r.begin, r.end, in);
    quantiles(out, d.out, n, dq, r.nq, r.begin, r.end, out_label);
  };
  lquantiles(out, dq, r.nq, r.begin, r.end, "quantiles");
  degrees(info.deg, "  in-deg", "  out-deg");
  if (info.eps)
    degrees(info.epsdeg, t ? "  i/o eps in-deg" : "  eps in-deg",
            t ? "  i/o eps out-deg" : "  eps out-deg");
  if (t && info.ieps) degrees(info.iepsdeg, "  input eps in-deg", "  input eps out-deg");
  if (t && info.oeps) degrees(info.oepsdeg, "  output eps in-deg", "  output eps out-deg");
  iquantiles(out, info.ilabels, dq, r.nq, r.begin, r.end, t ? "  input label" : "  label");
  if (t) iquantiles(out, info.olabels, dq, r.nq, r.begin, r.end, "  output label");
  iquantiles(out, info.imult, dq, r.nq, r.begin, r.end,
             t ? "  input multiplicity" : "  multiplicity");
  if (t) iquantiles(out, info.omult, dq, r.nq, r.begin, r.end, "  output multiplicity");
  SMR* smr = info.smr;
  if (info.arc_costs_vary)
    cquantiles(out, info.arc_costs, DSTStackSize(info.arc_costs), cq, r.nq, r.begin, r.end,
               "  arc cost", smr);
  if (info.final_costs_vary)
    cquantiles(out, info.final_costs, DSTStackSize(info.final_costs), cq, r.nq, r.begin, r.end,
               "  final cost", smr);
  h->memfree(h, dq);
  h->memfree(h, cq);
}

}  // namespace

int main(int argc, char** argv) {
  KROFrame frame(&program, argc, argv);
  bool props = false, test = false, caps = false, numeric = false, pipe = false;
  double q = 0, b = 0, e = 1;
  const char* qtext = nullptr;
  int mode = 0;
  int32_t label = -1;
  for (int c; (c = frame.next()) != -1;) {
    switch (c) {
      case 'n': numeric = true; break;
      case 'p': props = true; break;
      case 't': test = props = true; break;
      case 'c': caps = true; break;
      case 'q':
        q = atof(optarg);
        qtext = optarg;
        break;
      case 'b': b = atof(optarg); break;
      case 'e': e = atof(optarg); break;
      case 'v':
        test = props = caps = numeric = true;
        if (q == 0) q = 0.25;
        break;
      case 'P': pipe = true; break;
      case 'l':
        mode = 1;
        label = KROOptionInt(optarg);
        break;
      case 'L':
        mode = 2;
        label = KROOptionInt(optarg);
        break;
      default: frame.unhandled(); break;
    }
  }
  frame.check();
  if (q < 0 || q > 1) q = 0;
  if (std::isnan(q) || (q != 0 && q < MIN_WIDTH)) {
    fprintf(stderr, "%s: bad quantile width, not a number or below %g: '-q %s'\n", argv[0],
            MIN_WIDTH, qtext ? qtext : "");
    return 1;
  }

  KROHeld held(frame.load(0));
  KRO* kro = held.get();
  if (!kro) return 1;
  FILE* out = pipe ? stderr : stdout;
  KROClass* cls = kro->cls;
  SMR* smr = kro->smr;
  fprintf(out, "%-24s\t%s\n", "class", cls->name);
  fprintf(out, "%-24s\t%s\n", "semiring", smr->name);
  fprintf(out, "%-24s\t%c\n", "transducer", kro->type == 1 ? 'y' : 'n');

  {
    Info info(kro, mode, label, q != 0);
    int32_t start = cls->start(kro);
    if ((numeric || q != 0) && start != -1 && !info.run()) return 1;
    if (numeric) {
      fprintf(out, "%-24s\t%d\n", "# of states", info.n);
      if (info.n != 0) {
        DFSParams params = DFSDefaultParams;
        KROComponentInfo ci;
        krocomponents(kro, &params, &ci);
        fprintf(out, "%-24s\t%lld\n", "# of arcs", info.arcs);
        fprintf(out, "%-24s\t%d\n", "initial state", start);
        fprintf(out, "%-24s\t%lld\n", "# of final states", info.finals);
        fprintf(out, "%-24s\t%lld\n", info.transducer ? "# of i/o eps" : "# of eps", info.eps);
        if (info.transducer) {
          fprintf(out, "%-24s\t%lld\n", "# of input eps", info.ieps);
          fprintf(out, "%-24s\t%lld\n", "# of output eps", info.oeps);
        }
        fprintf(out, "%-24s\t%d\n", "# of accessible states", ci.naccessible);
        fprintf(out, "%-24s\t%d\n", "# of coaccessible states", ci.ncoaccessible);
        fprintf(out, "%-24s\t%d\n", "# of connected states", ci.nconnected);
        fprintf(out, "%-24s\t%d\n", "# strongly conn components", ci.ncomp);
      }
    }
    if (q != 0 && info.n != 0) print_quantile_rows(out, info, q, b, e);
  }

  if (props) {
    uint32_t known = 0, bits = 0;
    if (test) {
      known = KRO_ALL_PROPS;
      bits = KROTest(kro, KRO_ALL_PROPS);
    } else {
      bits = cls->props(kro, &known) & known;  // a bit counts only where it is known
    }
    for (const KROPropInfo& row : propinfo) {
      const char* name = kro->type == 1 ? row.transducer_name : row.acceptor_name;
      if (!name[0]) continue;
      fprintf(out, "%-24s\t%c\n", name, (bits & row.bit) ? 'y' : (known & row.bit) ? 'n' : '?');
    }
  }
  if (caps) {
    uint32_t word = KROTestClass(cls, 0x3ffffff);
    for (const KROBitName& row : cpropinfo)
      fprintf(out, "class:%-18s\t%c\n", row.name, (word & row.bit) ? 'y' : 'n');
  }
  if (fflush(out) != 0 || ferror(out))
    DSTError(KRODefaultHandle, "write failed, file=\"%s\" -- kroinfo",
             pipe ? "stderr" : "stdout");
  if (pipe) KRODump(nullptr, kro);
  return 0;
}
