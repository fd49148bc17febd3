// Projection and inversion. Projection makes a machine an acceptor by copying one
// label of every arc onto the other; inversion exchanges the input and output label of
// every arc. Each runs eagerly, rewriting the arcs of a mutable machine in one pass, or
// lazily through a class of its own whose iterator hands out rewritten copies of the
// source's arcs one at a time (one indirect call per arc on top of the source's
// iterator, nothing allocated per arc).
#ifndef KRO_LAZY_PROJECT_H
#define KRO_LAZY_PROJECT_H

#include "core/kro.h"
#include "dst/containers.h"

// The private record of the three lazy classes; allocated zeroed from the source's
// handle. cache comes first: the classes' arcs operation is kro_generic_arcs.
struct KROTransop {
  KROGenericArcsCache cache;
  KRO* src;        // the source; the lazy machine holds one reference to it
  DSTPool* nodes;  // KROTransopNode, one per open iterator, 8 per chunk
};

// One open iterator of a lazy machine.
struct KROTransopNode {
  KROTransop* owner;  // the record whose pool the node belongs to
  KROArcs inner;      // the source's iterator at the same state
  KROArc out;         // the rewritten copy of the last source arc, handed to the caller
};

extern KROClass kro_input_project_class_rec;   // "input project"
extern KROClass kro_output_project_class_rec;  // "output project"
extern KROClass kro_invert_class_rec;          // "invert"
extern const KROArcsClass input_project_arcs_class_rec;   // "input project arcs"
extern const KROArcsClass output_project_arcs_class_rec;  // "output project arcs"
extern const KROArcsClass invert_arcs_class_rec;          // "invert arcs"

// side 1: every arc's output label becomes its input label; side 2: the input label
// becomes the output label. The result is an acceptor. mode: see lazy/mode.h; in place
// when the class has settype and setarcs.
KRO* KROProject(KRO* kro, int side, int mode);
// Input and output labels exchanged; the type is kept. In place when the class has
// setarcs.
KRO* KROInvert(KRO* kro, int mode);

// The steps, each usable alone. The eager ones rewrite a mutable machine in place and
// return it (an eager projection with a side other than 1 or 2 changes no label but
// still makes the machine an acceptor). The lazy ones return the lazy machine, or an
// empty basic machine when kro has no start state; the lazy projection treats every
// side other than 1 as output projection.
KRO* project_now(KRO* kro, int side);
KRO* invert_now(KRO* kro);
KRO* project_delay(KRO* kro, int side);
KRO* invert_delay(KRO* kro);

#endif
