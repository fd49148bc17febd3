// Text machines: the reader behind krocompile and the writer behind kroprint.
//
// The reader takes the input in 64 KiB blocks and cuts it into lines exactly as fgets
// into a 1000-byte buffer would (so a line with its newline must be shorter than 999
// characters), copies each line once, splits it in place and converts its fields.
// State numbers map to key indexes in order of first appearance: through a direct
// array while the numbers stay dense, through an open-addressing hash otherwise. A
// state id is given to a key when it first appears as a source; arcs keep the key of
// their destination until a second pass gives ids to keys that only occur as
// destinations, in state and arc order. Consecutive lines of one source state cost no
// lookup for it. Numbers and costs take a short path for plain decimals and fall back
// to strtol and strtod, whose results the short paths reproduce exactly.
//
// The writer formats labels, state numbers and costs itself (exactly as "%d" and the
// semiring's cost text would) into a 64 KiB buffer written in whole blocks.
#include "tools/lib/text.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "core/basic.h"
#include "core/file.h"
#include "core/semiring.h"
#include "tools/lib/numtext.h"

namespace {

constexpr size_t LINE_BYTES = 1000;  // the line buffer: at most 999 characters a line
constexpr size_t INPUT_BLOCK = size_t{1} << 16;
constexpr int MAX_FIELDS = 5;

// Characters of a line: its end, field separators, field text.
enum : uint8_t { END, SEP, OTHER };
constexpr auto kCharClass = [] {
  std::array<uint8_t, 256> t{};
  for (auto& c : t) c = OTHER;
  t['\0'] = END;
  t[' '] = t['\t'] = t['\n'] = SEP;
  return t;
}();

// Formats a message of the reader's own and hands the whole text to the handle.
void report_text(SYSHandle* h, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void report_text(SYSHandle* h, const char* fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  h->error(h, buf);
}

// Closes a stream this module opened, also when a handle's error operation unwinds.
struct FileCloser {
  FILE* fp;
  ~FileCloser() {
    if (fp) fclose(fp);
  }
};

// The input in blocks, handed out as fgets would hand out lines.
class LineSource {
 public:
  LineSource(FILE* fp, SYSHandle* h) : fp_(fp), h_(h) {}
  ~LineSource() { h_->memfree(h_, buf_); }
  bool init() {
    buf_ = DSTAlloc<char>(h_, INPUT_BLOCK);
    return buf_ != nullptr;
  }
  // The next line: at most LINE_BYTES - 1 bytes, up to and including a newline.
  bool next(const char** text, size_t* n) {
    if (len_ - pos_ < LINE_BYTES - 1 && !eof_) refill();
    if (pos_ == len_) return false;
    size_t avail = std::min(len_ - pos_, LINE_BYTES - 1);
    const char* p = buf_ + pos_;
    const char* nl = static_cast<const char*>(memchr(p, '\n', avail));
    *n = nl ? static_cast<size_t>(nl - p) + 1 : avail;
    *text = p;
    pos_ += *n;
    return true;
  }
  bool failed() const { return ferror(fp_) != 0; }

 private:
  void refill() {
    memmove(buf_, buf_ + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    while (len_ < INPUT_BLOCK && !eof_) {
      size_t got = fread(buf_ + len_, 1, INPUT_BLOCK - len_, fp_);
      len_ += got;
      if (got == 0) eof_ = true;
    }
  }
  FILE* fp_;
  SYSHandle* h_;
  char* buf_ = nullptr;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// External state numbers to dense key indexes 0, 1, ... in order of first appearance,
// with the state id of each key (-1 until it has one).
class StateMap {
 public:
  explicit StateMap(SYSHandle* h) : h_(h) {}
  ~StateMap() {
    h_->memfree(h_, direct_);
    h_->memfree(h_, slots_);
    h_->memfree(h_, ids_);
  }

  // The key of ext (>= 0), new ones added; -1 after a reported allocation failure.
  int32_t key(int32_t ext) {
    if (static_cast<size_t>(ext) < ndirect_) {
      int32_t k = direct_[ext];
      if (k >= 0) return k;
    }
    return key_slow(ext);
  }
  int32_t& id(int32_t key) { return ids_[key]; }

 private:
  struct Slot {
    int32_t ext;  // -1: empty
    int32_t key;
  };
  __attribute__((noinline)) int32_t key_slow(int32_t ext) {
    if (!hashed_) {
      if (static_cast<size_t>(ext) < ndirect_) return add_direct(ext);
      if (static_cast<size_t>(ext) <= 8 * nkeys_ + (size_t{1} << 20)) {
        if (!grow_direct(static_cast<size_t>(ext) + 1)) return -1;
        return add_direct(ext);
      }
      if (!to_hash()) return -1;
    }
    size_t i = slot_of(ext);
    if (slots_[i].ext == ext) return slots_[i].key;
    if (!new_key()) return -1;
    int32_t k = static_cast<int32_t>(nkeys_ - 1);
    slots_[i] = {ext, k};
    if (++nslots_used_ * 2 > nslots_ && !rehash(nslots_ * 2)) return -1;
    return k;
  }
  size_t slot_of(int32_t ext) const {
    size_t mask = nslots_ - 1;
    size_t i =
        (static_cast<uint64_t>(static_cast<uint32_t>(ext)) * 0x9E3779B97F4A7C15ull) >> 32 & mask;
    while (slots_[i].ext != -1 && slots_[i].ext != ext) i = (i + 1) & mask;
    return i;
  }
  bool new_key() {
    if (nkeys_ == static_cast<size_t>(INT32_MAX)) {
      h_->error(h_, "memory allocation failed");
      return false;
    }
    if (nkeys_ == nids_) {
      size_t cap = nids_ ? DSTSizeMul(h_, nids_, 2) : 1024;
      int32_t* ids = DSTRealloc<int32_t>(h_, ids_, cap);
      if (!ids) return false;
      ids_ = ids;
      nids_ = cap;
    }
    ids_[nkeys_++] = -1;
    return true;
  }
  int32_t add_direct(int32_t ext) {
    if (!new_key()) return -1;
    return direct_[ext] = static_cast<int32_t>(nkeys_ - 1);
  }
  bool grow_direct(size_t need) {
    size_t cap = std::max(need, 2 * ndirect_);
    int32_t* d = DSTRealloc<int32_t>(h_, direct_, cap);
    if (!d) return false;
    memset(d + ndirect_, 0xff, (cap - ndirect_) * sizeof(int32_t));
    direct_ = d;
    ndirect_ = cap;
    return true;
  }
  // Leaves the direct array for good: its keys move into the hash.
  bool to_hash() {
    size_t n = 1024;
    while (n < 4 * nkeys_) n *= 2;
    if (!rehash(n)) return false;
    for (size_t ext = 0; ext < ndirect_; ext++) {
      if (direct_[ext] < 0) continue;
      size_t i = slot_of(static_cast<int32_t>(ext));
      slots_[i] = {static_cast<int32_t>(ext), direct_[ext]};
      nslots_used_++;
    }
    h_->memfree(h_, direct_);
    direct_ = nullptr;
    ndirect_ = 0;
    hashed_ = true;
    return true;
  }
  bool rehash(size_t n) {
    Slot* old = slots_;
    size_t nold = nslots_;
    slots_ = DSTAlloc<Slot>(h_, n);
    if (!slots_) {
      slots_ = old;
      return false;
    }
    memset(slots_, 0xff, n * sizeof(Slot));
    nslots_ = n;
    for (size_t i = 0; i < nold; i++)
      if (old[i].ext != -1) slots_[slot_of(old[i].ext)] = old[i];
    h_->memfree(h_, old);
    return true;
  }

  SYSHandle* h_;
  bool hashed_ = false;
  int32_t* direct_ = nullptr;  // key of each external number, -1 none
  size_t ndirect_ = 0;
  Slot* slots_ = nullptr;  // power-of-two open-addressing table, linear probing
  size_t nslots_ = 0, nslots_used_ = 0;
  int32_t* ids_ = nullptr;  // state id of each key
  size_t nkeys_ = 0, nids_ = 0;
};

class Reader {
 public:
  Reader(FILE* fp, const char* source, int type, KROClass* cls, SMR* smr,
         const KROTextTables* tables, SYSHandle* report)
      : in_(fp, KRODefaultHandle),
        source_(source),
        type_(type),
        cls_(cls),
        smr_(smr),
        tables_(tables),
        report_(report),
        map_(KRODefaultHandle) {}
  ~Reader() {
    KRORelease(kro_);
    KRODefaultHandle->memfree(KRODefaultHandle, pending_);
  }

  KRO* read() {
    if (!in_.init()) return nullptr;
    const char* text;
    size_t n;
    while (in_.next(&text, &n)) {
      line_++;
      if (!line(text, n)) return nullptr;
    }
    if (in_.failed()) {
      report_text(report_, "krocompile: can't read %s -- KROLoad.\n", source_);
      return nullptr;
    }
    if (!kro_ && !create()) return nullptr;
    if (!flush() || !resolve()) return nullptr;
    KRO* kro = kro_;
    kro_ = nullptr;
    return KROConvert(kro, cls_, smr_);
  }

 private:
  bool create() {
    kro_ = KROCreate(type_, KROBasicClass, smr_);
    if (!kro_) return false;
    ops_ = kro_->cls;
    return true;
  }

  bool badinput(const char* message) {
    // The line as read, up to a zero byte as fgets would leave it.
    int len = static_cast<int>(strnlen(text_, textlen_));
    report_text(report_, "krocompile: %s on line %d of %s:\t\n%.*s", message, line_, source_, len,
                text_);
    return false;
  }

  // A state number or label of field (1-based) through table.
  int32_t number(int field, KROSymbolTable* table) {
    if (!table && plain_[field - 1] >= 0) return plain_[field - 1];
    return krosym2num(fields_[field - 1], source_, line_, field, table, nullptr);
  }

  bool cost(int field, float* w) {
    const char* s = fields_[field - 1];
    char* end;
    *w = kro_fast_cost(smr_, s, &end);
    if (*end == '\0') return true;
    report_text(report_, "krocompile: bad cost for %s semiring on line %d, col %d of %s:\t'%s'\n",
                smr_->name, line_, field, source_, s);
    return false;
  }

  // Splits work_ on blanks, tabs and newlines into at most MAX_FIELDS fields, noting
  // the value of each field that is a plain decimal ("0", or up to nine digits without
  // a leading zero), -1 for the others.
  int split() {
    int nf = 0;
    auto* p = reinterpret_cast<unsigned char*>(work_);
    while (nf < MAX_FIELDS) {
      while (kCharClass[*p] == SEP) p++;
      if (*p == '\0') break;
      unsigned char* start = p;
      int32_t plain = -1;
      uint32_t d = static_cast<uint32_t>(*p - '0');
      if (d <= 9) {
        uint32_t v = d;
        p++;
        while ((d = static_cast<uint32_t>(*p - '0')) <= 9 && p - start < 9) {
          v = v * 10 + d;
          p++;
        }
        if (kCharClass[*p] != OTHER && (start[0] != '0' || p - start == 1))
          plain = static_cast<int32_t>(v);
      }
      while (kCharClass[*p] == OTHER) p++;
      fields_[nf] = reinterpret_cast<char*>(start);
      plain_[nf++] = plain;
      if (*p == '\0') break;
      *p++ = '\0';
    }
    return nf;
  }

  bool line(const char* text, size_t n) {
    memcpy(work_, text, n);
    work_[n] = '\0';
    text_ = text;
    textlen_ = n;
    // What fgets would count: the line ends at its first zero byte.
    if (n == LINE_BYTES - 1 && !memchr(text, '\0', n)) return badinput("line too long");
    if (line_ == 1 && strncmp(work_, "::KRO", 5) == 0) {
      int r = parse_header(work_, static_cast<int>(strlen(work_)), &type_, &cls_, &smr_, source_);
      if (r == 0) return badinput("garbled header");
      header_ = true;
      return r > 0;
    }
    if (header_ && strncmp(work_, "::POTENTIALS", 12) == 0) {
      potentials_ = true;
      return true;
    }
    if (!kro_ && !create()) return false;
    int nf = split();
    if (nf == 0) return badinput("empty line");

    int32_t ext = number(1, tables_->states);
    if (ext < 0) return false;
    if (ext != last_ext_) {
      int32_t k = map_.key(ext);
      if (k < 0) return false;
      int32_t& id = map_.id(k);
      if (id < 0) {
        id = ops_->addstates(kro_, 1);
        if (id < 0) return false;
      }
      last_ext_ = ext;
      last_id_ = id;
    }
    int32_t s = last_id_;

    if (nf <= 2) {
      float w = smr_->one;
      if (nf == 2 && !cost(2, &w)) return false;
      if (potentials_)
        ops_->setpotential(kro_, s, w);
      else
        ops_->setfinal(kro_, s, w);
      return true;
    }
    int costfield = type_ == 0 ? 4 : 5;
    if (potentials_ || nf < costfield - 1) return badinput("wrong number or format of fields");
    if (type_ == 0 && nf == 5) return badinput("wrong number or format of fields");

    KROArc arc = {0, 0, smr_->one, 0};
    int32_t dest = number(2, tables_->states);
    if (dest < 0) return false;
    arc.nextstate = map_.key(dest);
    if (arc.nextstate < 0) return false;
    arc.ilabel = number(3, tables_->isyms);
    if (arc.ilabel < 0) return false;
    if (type_ == 0) {
      arc.olabel = arc.ilabel;
    } else {
      arc.olabel = number(4, tables_->osyms);
      if (arc.olabel < 0) return false;
    }
    if (nf == costfield && !cost(costfield, &arc.cost)) return false;
    return add_arc(s, arc);
  }

  // Arcs of consecutive lines of one source state go to the machine in one call.
  bool add_arc(int32_t s, const KROArc& arc) {
    if (s != pending_state_ && !flush()) return false;
    pending_state_ = s;
    if (npending_ == maxpending_) {
      SYSHandle* h = KRODefaultHandle;
      size_t cap = maxpending_ ? DSTSizeMul(h, maxpending_, 2) : 64;
      KROArc* a = DSTRealloc<KROArc>(h, pending_, cap);
      if (!a) return false;
      pending_ = a;
      maxpending_ = cap;
    }
    pending_[npending_++] = arc;
    return true;
  }
  bool flush() {
    if (npending_ == 0) return true;
    if (npending_ > static_cast<size_t>(INT32_MAX)) {
      KRODefaultHandle->error(KRODefaultHandle, "memory allocation failed");
      return false;
    }
    ops_->addarcs(kro_, pending_state_, pending_, static_cast<int32_t>(npending_));
    npending_ = 0;
    return true;
  }

  // Gives ids to keys seen only as destinations and replaces keys by state ids.
  bool resolve() {
    for (int32_t s = 0; s < ops_->numstates(kro_); s++) {
      KROArc* arcs;
      int32_t n = ops_->arcs(kro_, s, &arcs);
      for (int32_t i = 0; i < n; i++) {
        int32_t& id = map_.id(arcs[i].nextstate);
        if (id < 0) {
          id = ops_->addstates(kro_, 1);
          if (id < 0) return false;
        }
        arcs[i].nextstate = id;
      }
      if (n > 0) ops_->setarcs(kro_, s, arcs, n);
    }
    return true;
  }

  LineSource in_;
  const char* source_;
  int type_;
  KROClass* cls_;
  SMR* smr_;
  const KROTextTables* tables_;
  SYSHandle* report_;
  StateMap map_;
  KRO* kro_ = nullptr;
  KROClass* ops_ = nullptr;  // the class record of the machine under construction
  int line_ = 0;
  bool header_ = false, potentials_ = false;
  int32_t last_ext_ = -1, last_id_ = -1;
  KROArc* pending_ = nullptr;  // arcs of pending_state_ not yet in the machine
  size_t npending_ = 0, maxpending_ = 0;
  int32_t pending_state_ = -1;
  const char* text_ = nullptr;  // the line as read, in the input block
  size_t textlen_ = 0;
  char work_[LINE_BYTES];
  char* fields_[MAX_FIELDS] = {};
  int32_t plain_[MAX_FIELDS] = {};
};

// --- Writer --------------------------------------------------------------------------

class Writer {
 public:
  Writer(FILE* fp, KRO* kro, const KROTextTables* tables)
      : fp_(fp), kro_(kro), smr_(kro->smr), ops_(kro->cls), tables_(tables) {}

  int write(int longformat) {
    int32_t start = ops_->start(kro_);
    if (longformat) print_states_header();
    bool other = false;
    if (start >= 0 && !print_state(start)) return -1;
    KROStates it = KROStatesOpen(kro_);
    bool ok = true;
    for (int32_t s; ok && (s = it.next(&it)) >= 0;) {
      if (longformat && !other && !smr_->equal(smr_, ops_->potential(kro_, s), smr_->one))
        other = true;
      if (s != start) ok = print_state(s);
    }
    it.close(&it);
    if (!ok) return -1;
    if (longformat && other) {
      print_potentials_header();
      it = KROStatesOpen(kro_);
      for (int32_t s; ok && (s = it.next(&it)) >= 0;) ok = print_potential(s);
      it.close(&it);
      if (!ok) return -1;
    }
    flush();
    return failed_ ? -1 : 0;
  }

 private:
  static constexpr size_t BUFFER = size_t{1} << 16;
  static constexpr size_t LINE_MAX_OUT = 6 * KRO_SYMBOL_MAX;  // five fields and a cost

  void flush() {
    if (len_ && fwrite(buf_, 1, len_, fp_) != len_) failed_ = true;
    len_ = 0;
  }
  void room() {
    if (len_ + LINE_MAX_OUT > sizeof buf_) flush();
  }
  void put(const char* s, size_t n) {
    memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(char c) { buf_[len_++] = c; }
  // A number as text through table; false after an unmatched number was reported.
  bool put_num(int32_t v, KROSymbolTable* table) {
    if (!table) {
      len_ += kro_format_int(v, buf_ + len_);
      return true;
    }
    char* end = kronum2sym(v, table, buf_ + len_);
    if (!end) return false;
    len_ = static_cast<size_t>(end - buf_);
    return true;
  }
  void put_cost(float w) { len_ += kro_format_cost(smr_, buf_ + len_, w); }

  void print_states_header() {
    room();
    int n = snprintf(buf_ + len_, LINE_MAX_OUT, "::KRO:: %s %s %s\n", kro_->cls->name, smr_->name,
                     kro_->type == 1 ? "transducer" : "acceptor");
    len_ += static_cast<size_t>(std::min<int>(n, LINE_MAX_OUT - 1));
  }

  void print_potentials_header() {
    room();
    put("::POTENTIALS::\n", 15);
  }

  bool print_state(int32_t s) {
    char src[KRO_SYMBOL_MAX];
    char* end =
        tables_->states ? kronum2sym(s, tables_->states, src) : src + kro_format_int(s, src);
    if (!end) return false;
    size_t srclen = static_cast<size_t>(end - src);
    KROArc* arcs;
    int32_t n = ops_->arcs(kro_, s, &arcs);
    bool transducer = kro_->type == 1;
    for (int32_t i = 0; i < n; i++) {
      const KROArc& a = arcs[i];
      room();
      put(src, srclen);
      put('\t');
      if (!put_num(a.nextstate, tables_->states)) return false;
      put('\t');
      if (!put_num(a.ilabel, tables_->isyms)) return false;
      put('\t');
      if (transducer) {
        if (!put_num(a.olabel, tables_->osyms)) return false;
        put('\t');
      }
      if (!smr_->equal(smr_, a.cost, smr_->one)) put_cost(a.cost);
      put('\n');
    }
    float w = ops_->final(kro_, s);
    if (n == 0 || !smr_->equal(smr_, w, smr_->zero)) {
      room();
      put(src, srclen);
      put('\t');
      if (!smr_->equal(smr_, w, smr_->one)) put_cost(w);
      put('\n');
    }
    return true;
  }

  bool print_potential(int32_t s) {
    float p = ops_->potential(kro_, s);
    if (smr_->equal(smr_, p, smr_->one)) return true;
    room();
    if (!put_num(s, tables_->states)) return false;
    put('\t');
    put_cost(p);
    put('\n');
    return true;
  }

  FILE* fp_;
  KRO* kro_;
  SMR* smr_;
  KROClass* ops_;
  const KROTextTables* tables_;
  size_t len_ = 0;
  bool failed_ = false;
  char buf_[BUFFER + LINE_MAX_OUT];
};

}  // namespace

int parse_header(const char* line, int, int* type, KROClass** cls, SMR** smr, const char* source) {
  char clsname[LINE_BYTES], smrname[LINE_BYTES], typename_[LINE_BYTES];
  if (sscanf(line, "::KRO:: %999s %999s %999s", clsname, smrname, typename_) != 3) return 0;
  KROClass* c = KROImportClass(clsname, source);
  if (!c) return -1;
  SMR* s = SMRImport(smrname, source);
  if (!s) return -1;
  int t;
  if (strncmp(typename_, "accep", 5) == 0)
    t = 0;
  else if (strncmp(typename_, "trans", 5) == 0)
    t = 1;
  else
    return 0;
  *type = t;
  *cls = c;
  *smr = s;
  return 1;
}

KRO* kro_text_read(FILE* fp, const char* source, int type, KROClass* cls, SMR* smr,
                   const KROTextTables* tables, SYSHandle* report) {
  static const KROTextTables none;
  Reader reader(fp, source, type, cls, smr, tables ? tables : &none, report);
  return reader.read();
}

KRO* akroload(const char* path, int type, KROClass* cls, SMR* smr, const char* statesyms,
              const char* isyms, const char* osyms, SYSHandle* report) {
  FileCloser file{path ? fopen(path, "r") : nullptr};
  FILE* fp = path ? file.fp : stdin;
  const char* source = path ? path : "stdin";
  if (!fp) {
    report_text(report, "krocompile: can't open %s -- KROLoad.\n", source);
    return nullptr;
  }
  if (type == 0 && osyms && !isyms) {
    isyms = osyms;
    osyms = nullptr;
  }
  KROOwnedTables tables(0);
  if (statesyms && !(tables.states = krosymload(statesyms, 0))) return nullptr;
  if (isyms && !(tables.isyms = krosymload(isyms, 0))) return nullptr;
  if (osyms && !(tables.osyms = krosymload(osyms, 0))) return nullptr;
  return kro_text_read(fp, source, type, cls, smr, &tables, report);
}

int kro_text_write(FILE* fp, KRO* kro, int longformat, const KROTextTables* tables) {
  static const KROTextTables none;
  Writer writer(fp, kro, tables ? tables : &none);
  return writer.write(longformat);
}
