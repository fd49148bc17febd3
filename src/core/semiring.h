// Semirings: every weight of a machine is a float32 of the machine's semiring, and
// algorithms compute with weights only through the semiring record's operations
// (plus, times, closure, div, equal, less, member). Five records are built in:
// trivial, boolean, tropical, real and log; a min semiring wraps any record and
// replaces its plus by "the argument that less prefers".
//
// Also here: cost text (reading with "Infinity"/"-Infinity" and strtod, writing with
// nine significant digits, which reads back bit for bit), the 4-byte form of a cost,
// and a cost hash that groups costs within about 0.0001. Every operation is a few
// float operations; log plus and log closure call one exponential and one logarithm.
#ifndef KRO_CORE_SEMIRING_H
#define KRO_CORE_SEMIRING_H

#include <cstdint>

// A semiring record. Operations receive the record first; a min semiring passes
// itself to the operations it shares with its base. The built-in records are
// writable static data: SMRTest stores the computed bits 0x1 and 0x10 into sprops.
struct SMR {
  const char* name;  // written in text headers and printed by kroinfo
  int32_t id;        // semiring id of binary headers
  SMR* base;         // the wrapped record of a min semiring; NULL for built-in ones
  float zero;        // additive identity; as a final weight: the state is not final
  float one;         // multiplicative identity
  float (*plus)(SMR* smr, float a, float b);
  float (*times)(SMR* smr, float a, float b);
  float (*closure)(SMR* smr, float a);         // one + a + a*a + ...
  float (*div)(SMR* smr, float a, float b);    // the c with times(c, b) == a
  int32_t (*equal)(SMR* smr, float a, float b);
  int32_t (*less)(SMR* smr, float a, float b);  // a strictly better than b
  int32_t (*member)(SMR* smr, float a);        // a is a weight of the semiring
  uint32_t sprops;                             // SMR_PROP_* bits
};

// Semiring property bits.
enum : uint32_t {
  SMR_PROP_DIV = 0x1,        // div is available (computed by SMRTest)
  SMR_PROP_PATH = 0x2,       // shortest paths are defined
  SMR_PROP_SELECT = 0x4,     // plus returns the argument that less prefers
  SMR_PROP_QUEUE = 0x8,      // armed checks of the shortest-distance queues
  SMR_PROP_COMPUTED = 0x10,  // SMR_PROP_DIV has been computed
};

// The built-in records and their pointers.
extern SMR smr_trivial_rec;   // "trivial", id 1, zero 0, one 0
extern SMR smr_boolean_rec;   // "boolean", id 2, zero 0, one 1
extern SMR smr_tropical_rec;  // "tropical", id 3, zero +infinity, one 0
extern SMR smr_real_rec;      // "real", id 4, zero 0, one 1
extern SMR smr_log_rec;       // "log", id 5, zero +infinity, one 0
extern SMR* const SMRTrivial;
extern SMR* const SMRBoolean;
extern SMR* const SMRTropical;  // also the semiring of files that name none
extern SMR* const SMRReal;
extern SMR* const SMRLog;

// Operations of the built-in records.
float triv_bin_op(SMR* smr, float a, float b);  // plus, times and div of trivial
float triv_uni_op(SMR* smr, float a);           // closure of trivial
int32_t triv_equal(SMR* smr, float a, float b);
int32_t triv_less(SMR* smr, float a, float b);
int32_t triv_member(SMR* smr, float a);

float bool_plus(SMR* smr, float a, float b);
float bool_times(SMR* smr, float a, float b);
float bool_closure(SMR* smr, float a);
float bool_div(SMR* smr, float a, float b);
int32_t bool_equal(SMR* smr, float a, float b);
int32_t bool_less(SMR* smr, float a, float b);
int32_t bool_member(SMR* smr, float a);

float trop_plus(SMR* smr, float a, float b);
float trop_times(SMR* smr, float a, float b);
float trop_closure(SMR* smr, float a);
float trop_div(SMR* smr, float a, float b);
int32_t trop_equal(SMR* smr, float a, float b);
int32_t trop_less(SMR* smr, float a, float b);
int32_t trop_member(SMR* smr, float a);

// real_closure and real_div report bad arguments through KRODefaultHandle.
float real_plus(SMR* smr, float a, float b);
float real_times(SMR* smr, float a, float b);
float real_closure(SMR* smr, float a);
float real_div(SMR* smr, float a, float b);
int32_t real_equal(SMR* smr, float a, float b);
int32_t real_less(SMR* smr, float a, float b);
int32_t real_member(SMR* smr, float a);

float log_plus(SMR* smr, float a, float b);
float log_times(SMR* smr, float a, float b);
float log_closure(SMR* smr, float a);
float log_div(SMR* smr, float a, float b);
int32_t log_equal(SMR* smr, float a, float b);
int32_t log_less(SMR* smr, float a, float b);
int32_t log_member(SMR* smr, float a);

// The div of a record that has none: reports the missing method through
// KRODefaultHandle and returns the record's zero.
float smr_error_div(SMR* smr, float a, float b);

// Min semiring: a copy of base named "min_semiring(<base name>)" whose plus is
// min_semiring_plus. Allocated from KRODefaultHandle; release it with SMRMinFree
// (NULL is harmless). Returns NULL when an allocation fails and the handle's error
// operation returns.
SMR* SMRMinCreate(SMR* base);
void SMRMinFree(SMR* smr);
float min_semiring_plus(SMR* smr, float a, float b);

// Reads a cost from text: "Infinity", "-Infinity", or what strtod reads, rounded to
// float32. A value that is no member of smr yields smr's zero with *end == text.
// end may be NULL.
float SMRAToCost(SMR* smr, const char* text, char** end);

// Writes a cost as text ("Infinity", "-Infinity", or "%.*g" with precision 9) into
// buf, which holds at least SMR_COST_TEXT_MAX bytes; returns the character count.
// The text reads back with SMRAToCost to the same float bit for bit.
enum { SMR_COST_TEXT_MAX = 32 };
int SMRCostToA(SMR* smr, char* buf, float cost);

// The 4 bytes of a cost in host byte order, and back.
void SMRCostToBytes(SMR* smr, void* buf, float cost);
float SMRBytesToCost(SMR* smr, const void* buf);

// cost x 10000 truncated toward zero, saturated to the int32 range; NaN hashes to
// INT32_MIN.
int32_t SMRHash(float cost);

// The record's property bits masked with mask; computes SMR_PROP_DIV first when
// SMR_PROP_COMPUTED is not yet set.
uint32_t SMRTest(SMR* smr, uint32_t mask);

#endif
