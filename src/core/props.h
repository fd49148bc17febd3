// Machine properties: 21 bits with a mask of known bits, read through the class's
// props operation, and KROTest, which computes the wanted bits that are not yet known
// (at most four depth-first analyses and one scan over states and arcs) and stores
// the answer back into the machine when its class allows.
#ifndef KRO_CORE_PROPS_H
#define KRO_CORE_PROPS_H

#include <cstdint>

#include "core/kro.h"

enum : uint32_t {
  KRO_PROP_ILABEL_SORTED = 0x1,       // arcs ascend by (ilabel, olabel, nextstate)
  KRO_PROP_OLABEL_SORTED = 0x2,       // arcs ascend by (olabel, ilabel, nextstate)
  KRO_PROP_COST_SORTED = 0x4,         // no arc cost better than its predecessor's
  KRO_PROP_CONNECTED = 0x8,           // every state accessible and coaccessible
  KRO_PROP_ACYCLIC = 0x10,
  KRO_PROP_ACYCLIC_IEPS = 0x20,       // no cycle of input-epsilon arcs
  KRO_PROP_ACYCLIC_EPS = 0x40,        // no cycle of arcs with both labels 0
  KRO_PROP_TOP_SORTED = 0x80,         // every arc goes to a higher state id
  KRO_PROP_TOP_SORTED_IEPS = 0x100,
  KRO_PROP_TOP_SORTED_EPS = 0x200,
  KRO_PROP_NO_EPS = 0x400,            // no arc with input label 0 ("no i/o eps")
  KRO_PROP_NO_IEPS = 0x800,
  KRO_PROP_NO_OEPS = 0x1000,
  KRO_PROP_COSTLESS = 0x2000,         // every weight is the semiring zero or one
  KRO_PROP_NONNEGATIVE = 0x4000,      // no weight better than one by more than 2^-10
  KRO_PROP_DETERMINISTIC = 0x8000,    // no two arcs of a state share an input label
  KRO_PROP_ACYCLIC_START = 0x10000,   // no cycle through the start state
  KRO_PROP_INITIAL_POTENTIAL = 0x20000,
  KRO_PROP_FINAL_POTENTIAL = 0x40000,
  KRO_PROP_ILABEL_GROUPED = 0x80000,  // equal input labels adjacent, epsilons first
  KRO_PROP_ARC_COSTS_NONZERO = 0x100000,
};

// One row of the table printed by information programs, in print order; an empty
// acceptor name means the bit is not printed for acceptors.
struct KROPropInfo {
  uint32_t bit;
  const char* acceptor_name;
  const char* transducer_name;
};
extern const KROPropInfo propinfo[21];

// The wanted bits that hold: known bits as the machine reports them, unknown ones
// computed (and stored back through setprops where the class has it).
uint32_t KROTest(KRO* kro, uint32_t wanted);

#endif
