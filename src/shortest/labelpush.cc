// Label pushing by potential strings.
//
// The rewrite of one arc compares the potential string it leaves with the arc's label
// followed by the string it enters (toward the initial state), or the string it
// enters with the label followed by the string it leaves (toward the final states,
// whose strings are stored last label first): what the walk does not consume is the
// new output, read as a view into the interned string without copying it. Each
// state's arcs are copied into a scratch array before they are rewritten, so an array
// the machine's class shares (with a file mapping or another machine) is never edited;
// the rewritten arcs go back with setarcs. The direction is read once from the flags
// and passed on as a single bit.
#include "shortest/labelpush.h"

#include <cstring>

#include "core/props.h"
#include "core/semiring.h"
#include "lazy/mode.h"
#include "lazy/project.h"

namespace {

// What label pushing edits in place: states, start, final weights and arcs.
constexpr uint32_t kInPlace =
    KRO_CAN_NUMSTATES | KRO_CAN_SETSTART | KRO_CAN_SETFINAL | KRO_CAN_ADDSTATES | KRO_CAN_SETARCS;

}  // namespace

bool kro_start_on_no_cycle(KRO* kro) {
  uint32_t known = 0;
  uint32_t props = kro->cls->props(kro, &known);
  if (known & props & KRO_PROP_ACYCLIC) return true;
  return KROTest(kro, KRO_PROP_ACYCLIC | KRO_PROP_ACYCLIC_START) & KRO_PROP_ACYCLIC_START;
}

int32_t sdview_label(const SDStringView* v, int32_t k) {
  if (v->reversed) return k <= v->j - v->i ? (*v->base)[v->j - k] : v->pending;
  if (v->pending) return k == 0 ? v->pending : (*v->base)[v->i + k - 1];
  return (*v->base)[v->i + k];
}

SDStringView* STRINV(SDStringView* v, const LabelString* a, const LabelString* b, int32_t label,
                     uint32_t flags) {
  bool tofinal = kro_push_direction(flags) == 2;
  const LabelString* p = tofinal ? b : a;
  const LabelString* base = tofinal ? a : b;
  int32_t k = 0, i = 0;
  bool pending = label != 0;
  if (pending && p->len > 0 && (*p)[0] == label) {
    pending = false;
    k = 1;
  }
  if (!pending) {
    while (k < p->len && i < base->len && (*p)[k] == (*base)[i]) {
      k++;
      i++;
    }
  }
  *v = SDStringView{base, i, base->len - 1, pending ? label : 0, tofinal ? 1 : 0};
  return v;
}

void STRRECOST(SDStringPool*, KRO* kro, KROArc* arc, const LabelString* a, const LabelString* b,
               uint32_t flags) {
  if (!a || !b) return;
  SDStringView v;
  STRINV(&v, a, b, arc->olabel, flags);
  int32_t n = sdview_size(&v);
  arc->olabel = n > 0 ? sdview_label(&v, 0) : 0;
  if (n < 2) return;
  KROClass* cls = kro->cls;
  float one = kro->smr->one;
  int32_t dest = arc->nextstate;
  int32_t x = cls->addstates(kro, 1);
  arc->nextstate = x;
  for (int32_t k = 1; k < n; k++) {
    int32_t y = k + 1 < n ? cls->addstates(kro, 1) : dest;
    KROArc link{0, sdview_label(&v, k), one, y};
    cls->setarcs(kro, x, &link, 1);
    x = y;
  }
}

KRO* strpush(KRO* kro, uint32_t flags, int kind, int mode) {
  KRO* m = kro_mode_input(kro, mode == KRO_MODE_INPLACE ? mode : KRO_MODE_COPY, kInPlace, kInPlace);
  if (!m) return nullptr;
  KROClass* cls = m->cls;
  int32_t start = cls->start(m);
  int dir = kro_push_direction(flags);
  if (start < 0 || dir == 0) return m;
  uint32_t dirbit = dir == 2 ? KRO_PUSH_FINAL : KRO_PUSH_INITIAL;

  bool nocycle = kro_start_on_no_cycle(m);
  SDStringPool* pool = nullptr;
  if (!krostringpotentials(m, &pool, kind, 1)) {
    KRORelease(m);  // the error has been reported
    return nullptr;
  }
  SMR* smr = m->smr;
  const LabelString* ps0 = sdpool_pot(pool, start);
  // With the start on no cycle its own arcs can carry what its string holds.
  const LabelString* startstr = ps0 && dir == 1 && nocycle ? &sdsmrone : ps0;

  SYSHandle* h = m->handle;
  KROArc* buf = DSTVecCreate<KROArc>(h, 8, nullptr);
  bool ok = buf != nullptr;
  int32_t nstates = cls->numstates(m), final = -1;
  for (int32_t s = 0; ok && s < nstates; s++) {
    const LabelString* ps = s == start ? startstr : sdpool_pot(pool, s);
    KROArc* arcs = nullptr;
    int32_t k = cls->arcs(m, s, &arcs);
    DSTVecExtend(buf, static_cast<size_t>(k) + 1);
    if (DSTVecCapacity(buf) < static_cast<size_t>(k) + 1) {
      ok = false;
      break;
    }
    if (k > 0) memcpy(buf, arcs, static_cast<size_t>(k) * sizeof(KROArc));
    for (int32_t i = 0; i < k; i++)
      STRRECOST(pool, m, &buf[i], ps, sdpool_pot(pool, buf[i].nextstate), dirbit);
    float f = cls->final(m, s);
    if (dir == 2 && ps && ps->len > 0 && !smr->equal(smr, f, smr->zero)) {
      // The final weight moves onto an arc into the shared final state, which emits
      // what the string still holds.
      if (final < 0) {
        final = cls->addstates(m, 1);
        cls->setfinal(m, final, smr->one);
      }
      cls->setfinal(m, s, smr->zero);
      KROArc fa{0, 0, f, final};
      STRRECOST(pool, m, &fa, ps, &sdsmrone, dirbit);
      buf[k++] = fa;
    }
    cls->setarcs(m, s, buf, k);
  }
  if (ok && dir == 1 && startstr && startstr->len > 0) {
    int32_t n = cls->addstates(m, 1);
    KROArc sa{0, 0, smr->one, start};
    STRRECOST(pool, m, &sa, &sdsmrone, startstr, dirbit);
    cls->setarcs(m, n, &sa, 1);
    cls->setstart(m, n);
  }
  DSTVecFree(buf);
  sdpool_free(pool);
  if (!ok) {
    KRORelease(m);
    return nullptr;
  }
  if (m->type != 1) m = KROProject(m, 2, KRO_MODE_INPLACE);
  return m;
}

KRO* krostrpush(KRO* kro, uint32_t flags, int mode) {
  int kind = kro_push_direction(flags) == 2 ? 1 : 2;
  if (flags & KRO_PUSH_KEEP_TOPOLOGY) kind += 2;
  return strpush(kro, flags, kind, mode);
}
