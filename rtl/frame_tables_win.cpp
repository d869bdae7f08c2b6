// The unwinder finds the call-frame record (FDE) of each frame it passes with _Unwind_Find_FDE,
// over the tables that each module's start-up code registers with __register_frame_info. The
// compiler's library does this in 9 KB of code, sorting each table on the first throw with a
// merge of sorted runs. A program here registers one table, before main: it is indexed at once,
// in two passes over the records and the C library's sort, and searched in halves. What each
// function returns is what the library's versions return.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The bases that the unwinder reads along with a record. Tables registered without bases have
// none for text- and data-relative values.
struct TFrameBases {
  void* TextBase;
  void* DataBase;
  void* Function;
};

// Where a function's code starts, how long it is, and its record.
struct TFunctionEntry {
  uintptr_t Start;
  uintptr_t Range;
  const unsigned char* Record;
};

// Lives in the storage that the registering module passes: the library's record, of six words
// or more.
struct TFrameTable {
  const unsigned char* Begin;
  TFrameTable* Next;
  TFunctionEntry* Index;  // sorted by Start; null: searched record by record
  size_t Count;
};
static_assert(sizeof(TFrameTable) <= 6 * sizeof(void*));

// The encodings of the pointers in the tables (DWARF's DW_EH_PE_*).
enum : unsigned char {
  kFormatMask = 0x0F,
  kApplicationMask = 0x70,
  kPcRelative = 0x10,
  kTextRelative = 0x20,
  kDataRelative = 0x30,
  kAligned = 0x50,
  kIndirect = 0x80,
  kOmit = 0xFF,
};

SRWLOCK tablesLock = SRWLOCK_INIT;
TFrameTable* tables = nullptr;

class TTablesReader {
 public:
  TTablesReader() { ::AcquireSRWLockShared(&tablesLock); }
  ~TTablesReader() { ::ReleaseSRWLockShared(&tablesLock); }
  TTablesReader(const TTablesReader&) = delete;
  TTablesReader& operator=(const TTablesReader&) = delete;
};

class TTablesWriter {
 public:
  TTablesWriter() { ::AcquireSRWLockExclusive(&tablesLock); }
  ~TTablesWriter() { ::ReleaseSRWLockExclusive(&tablesLock); }
  TTablesWriter(const TTablesWriter&) = delete;
  TTablesWriter& operator=(const TTablesWriter&) = delete;
};

template <typename T>
T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

const unsigned char* ReadLeb128(const unsigned char* p, uintptr_t& value, bool isSigned) {
  uintptr_t result = 0;
  unsigned shift = 0;
  unsigned char byte;
  do {
    byte = *p++;
    if (shift < 32) result |= static_cast<uintptr_t>(byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  if (isSigned && shift < 32 && (byte & 0x40)) result |= ~uintptr_t{0} << shift;
  value = result;
  return p;
}

// The size in bytes of a value in ENCODING's fixed formats (0 for the variable-length ones).
unsigned FixedSize(unsigned char encoding) {
  switch (encoding & 0x07) {
    case 0x00:
    case 0x03: return 4;
    case 0x02: return 2;
    case 0x04: return 8;
    default: return 0;
  }
}

// Reads a pointer stored in ENCODING at P into VALUE and returns what follows it. A zero stays
// zero whatever its application, as in the library. An encoding that no compiler writes for
// these tables stops the program, as the library does.
const unsigned char* ReadEncoded(unsigned char encoding, const unsigned char* p, uintptr_t& value) {
  if (encoding == kAligned) {
    p = reinterpret_cast<const unsigned char*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3});
    value = Load<uintptr_t>(p);
    return p + sizeof(uintptr_t);
  }
  const unsigned char* const start = p;
  uintptr_t result;
  switch (encoding & kFormatMask) {
    case 0x00:  // absolute pointer
    case 0x03:  // 4 bytes
    case 0x0B:
    case 0x04:  // 8 bytes: an address here fits in the low half
    case 0x0C:
      result = Load<uint32_t>(p);
      p += FixedSize(encoding);
      break;
    case 0x02:
      result = Load<uint16_t>(p);
      p += 2;
      break;
    case 0x0A:
      result = static_cast<uintptr_t>(static_cast<intptr_t>(Load<int16_t>(p)));
      p += 2;
      break;
    case 0x01:
    case 0x09: p = ReadLeb128(p, result, (encoding & kFormatMask) == 0x09); break;
    default: std::abort();
  }
  if (result != 0) {
    switch (encoding & kApplicationMask) {
      case 0x00:
      case kTextRelative:  // bases of 0
      case kDataRelative: break;
      case kPcRelative: result += reinterpret_cast<uintptr_t>(start); break;
      default: std::abort();
    }
    if (encoding & kIndirect) result = Load<uintptr_t>(reinterpret_cast<const unsigned char*>(result));
  }
  value = result;
  return p;
}

// The encoding of the addresses in the records of the common record (CIE) at CIE: its "R"
// augmentation, or absolute pointers without one; kOmit for a layout this code does not read.
unsigned char AddressEncoding(const unsigned char* cie) {
  const unsigned char version = cie[8];
  const char* augmentation = reinterpret_cast<const char*>(cie + 9);
  const unsigned char* p = cie + 9 + std::strlen(augmentation) + 1;
  if (version >= 4) {
    if (p[0] != sizeof(void*) || p[1] != 0) return kOmit;  // address size, segment size
    p += 2;
  }
  if (*augmentation != 'z') return 0x00;
  uintptr_t skipped;
  p = ReadLeb128(p, skipped, false);  // code alignment
  p = ReadLeb128(p, skipped, true);   // data alignment
  if (version == 1)
    ++p;  // return address column
  else
    p = ReadLeb128(p, skipped, false);
  p = ReadLeb128(p, skipped, false);  // length of the augmentation data
  for (++augmentation;; ++augmentation) {
    switch (*augmentation) {
      case 'R': return *p;
      case 'P':  // personality routine: its encoding, then its pointer (not followed)
        p = ReadEncoded(static_cast<unsigned char>(*p & ~kIndirect), p + 1, skipped);
        break;
      case 'L':  // encoding of the handler tables' pointers
      case 'B': ++p; break;
      default: return 0x00;
    }
  }
}

// Walks a table's function records in the order stored. The table ends at a record of length 0.
struct TRecordCursor {
  const unsigned char* Next;
  const unsigned char* Cie = nullptr;
  unsigned char Encoding = kOmit;
};

// Reads the next function's record in CURSOR's table into ENTRY; false at the end.
bool NextFunction(TRecordCursor& cursor, TFunctionEntry& entry) {
  for (;;) {
    const unsigned char* const record = cursor.Next;
    const uint32_t length = Load<uint32_t>(record);
    if (length == 0) return false;
    cursor.Next = record + 4 + length;
    const int32_t cieOffset = Load<int32_t>(record + 4);
    if (cieOffset == 0) continue;  // a common record
    const unsigned char* const cie = record + 4 - cieOffset;
    if (cie != cursor.Cie) {
      cursor.Cie = cie;
      cursor.Encoding = AddressEncoding(cie);
    }
    const unsigned char encoding = cursor.Encoding;
    if (encoding == kOmit) continue;
    ReadEncoded(static_cast<unsigned char>(encoding & kFormatMask), ReadEncoded(encoding, record + 8, entry.Start),
                entry.Range);
    // The record of a function that the linker dropped starts at 0 (in as many bytes as are
    // stored).
    const unsigned size = FixedSize(encoding);
    const uintptr_t mask = size != 0 && size < sizeof(uintptr_t) ? (uintptr_t{1} << (size * 8)) - 1 : ~uintptr_t{0};
    if ((entry.Start & mask) == 0) continue;
    entry.Record = record;
    return true;
  }
}

int CompareStarts(const void* left, const void* right) {
  const uintptr_t a = static_cast<const TFunctionEntry*>(left)->Start;
  const uintptr_t b = static_cast<const TFunctionEntry*>(right)->Start;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Sorts the table's functions by where they start, so that a frame is found in halves. The
// records come in runs, one per object, in the order of the objects. The C library's sort costs
// no code here. Without memory for the index the table is searched record by record.
void IndexTable(TFrameTable& table) {
  TFunctionEntry entry;
  size_t count = 0;
  for (TRecordCursor cursor{table.Begin}; NextFunction(cursor, entry);) ++count;
  auto* const index = static_cast<TFunctionEntry*>(std::malloc(count * sizeof(TFunctionEntry)));
  if (index == nullptr) return;
  TFunctionEntry* next = index;
  for (TRecordCursor cursor{table.Begin}; NextFunction(cursor, *next);) ++next;
  std::qsort(index, count, sizeof(TFunctionEntry), &CompareStarts);
  table.Index = index;
  table.Count = count;
}

// The record in TABLE whose code holds PC, or null; FUNCTION is where its code begins.
const unsigned char* FindInTable(const TFrameTable& table, uintptr_t pc, uintptr_t& function) {
  if (table.Index != nullptr) {
    // The last function that starts at or before PC.
    size_t low = 0;
    size_t high = table.Count;
    while (low < high) {
      const size_t middle = (low + high) / 2;
      if (table.Index[middle].Start <= pc)
        low = middle + 1;
      else
        high = middle;
    }
    if (low == 0) return nullptr;
    const TFunctionEntry& entry = table.Index[low - 1];
    if (pc - entry.Start >= entry.Range) return nullptr;
    function = entry.Start;
    return entry.Record;
  }
  TFunctionEntry entry;
  for (TRecordCursor cursor{table.Begin}; NextFunction(cursor, entry);) {
    if (pc - entry.Start >= entry.Range) continue;
    function = entry.Start;
    return entry.Record;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void __register_frame_info(const void* begin, void* storage) {
  // An empty table (a module without unwind records) is not kept.
  if (begin == nullptr || Load<uint32_t>(static_cast<const unsigned char*>(begin)) == 0) return;
  auto* table = static_cast<TFrameTable*>(storage);
  table->Begin = static_cast<const unsigned char*>(begin);
  table->Index = nullptr;
  IndexTable(*table);
  TTablesWriter writer;
  table->Next = tables;
  tables = table;
}

void* __deregister_frame_info(const void* begin) {
  if (begin == nullptr || Load<uint32_t>(static_cast<const unsigned char*>(begin)) == 0) return nullptr;
  TTablesWriter writer;
  for (TFrameTable** link = &tables; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Begin != begin) continue;
    TFrameTable* const table = *link;
    *link = table->Next;
    std::free(table->Index);
    return table;
  }
  return nullptr;
}

const void* _Unwind_Find_FDE(void* pc, TFrameBases* bases) {
  TTablesReader reader;
  for (const TFrameTable* table = tables; table != nullptr; table = table->Next) {
    uintptr_t function;
    const unsigned char* const record = FindInTable(*table, reinterpret_cast<uintptr_t>(pc), function);
    if (record == nullptr) continue;
    bases->TextBase = nullptr;
    bases->DataBase = nullptr;
    bases->Function = reinterpret_cast<void*>(function);
    return record;
  }
  return nullptr;
}
}
