// A lazy view of a machine for tests: a class without numstates (or, on request, with
// it) that hands out the base machine's arcs one at a time through nextarcs, keeps
// property bits of its own (nothing known at first) and counts the calls that read
// arcs, so tests can check that an algorithm reads no arc, closes every iterator it
// opens, or takes its path for classes that cannot count or change their states.
#ifndef KRO_TESTS_SUPPORT_LAZY_VIEW_H
#define KRO_TESTS_SUPPORT_LAZY_VIEW_H

#include "core/kro.h"

struct ViewCounters {
  long arcsopen = 0, arcsclose = 0, arcs = 0;
};

// The view holds its own reference to base; counters may be NULL. The view's machine
// comes from base's handle and has base's type and semiring.
KRO* MakeLazyView(KRO* base, ViewCounters* counters, bool counted = false);

#endif
