// Pooled arc iterators of lazy classes.
//
// A lazy class hands out every arc through nextarcs: its arcsopen returns an iterator
// whose base, cur and end are NULL and whose private word is a node taken from a pool
// that the lazy machine owns. The node holds what the iterator needs, typically the
// source's iterator at the same state and the one arc that nextarcs rewrote last (the
// arc handed out lives in the node until the next call on that iterator). arcsclose
// puts the node back on the front of the pool's free list, so opening and closing
// iterators in a loop allocates only when every pooled node is in use, and nothing is
// allocated per arc. The lazy machine's free operation frees the pool as a whole, the
// nodes of iterators still open included.
#ifndef KRO_LAZY_LAZYARCS_H
#define KRO_LAZY_LAZYARCS_H

#include <type_traits>

#include "core/kro.h"
#include "dst/containers.h"

inline constexpr size_t KRO_LAZY_NODES_PER_CHUNK = 8;

// A node is plain memory: the pool writes its free-list link over the first word and
// never runs constructors or destructors.
template <class Node>
inline constexpr bool kro_lazy_node_ok =
    std::is_trivially_copyable_v<Node> && std::is_trivially_destructible_v<Node> &&
    alignof(Node) <= alignof(void*);

template <class Node>
inline DSTPool* kro_lazy_pool_create(SYSHandle* h) {
  static_assert(kro_lazy_node_ok<Node>);
  return DSTPoolCreate(h, sizeof(Node), KRO_LAZY_NODES_PER_CHUNK);
}

// A node for a new iterator (NULL when a new chunk could not be allocated and the
// handle's error operation returned).
template <class Node>
inline Node* kro_lazy_node_get(DSTPool* pool) {
  static_assert(kro_lazy_node_ok<Node>);
  return DSTPoolGet<Node>(pool);
}

inline void kro_lazy_node_put(DSTPool* pool, void* node) { DSTPoolPut(pool, node); }

// The iterator of an open node: every arc comes through acls->nextarcs.
inline KROArcs kro_lazy_arcs(void* node, const KROArcsClass* acls) {
  return {nullptr, nullptr, nullptr, node, acls};
}

template <class Node>
inline Node* kro_lazy_node(const KROArcs* it) {
  return static_cast<Node*>(it->aux);
}

// The step of a node that wraps the source's iterator (field inner) and hands out a
// rewritten copy of each source arc (field out): rewrite(KROArc&) edits the copy.
template <class Node, class Rewrite>
inline KROArc* kro_lazy_rewrite_next(KROArcs* it, Rewrite rewrite) {
  Node* node = kro_lazy_node<Node>(it);
  KROArc* a = KROArcsNext(node->inner);
  if (a == &KRONoArc) return a;
  node->out = *a;
  rewrite(node->out);
  return &node->out;
}

#endif
