#include "agent/markers.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarvo::agent {
namespace {

// Setting bit 5 of a byte maps ASCII upper-case letters onto lower-case ones. It also merges a
// few other bytes ('[' with '{', control bytes with punctuation), which only costs an extra
// comparison now and then: the comparison of the whole text is exact.
inline uint8_t fold(uint8_t c) { return c | 0x20u; }

inline uint16_t foldedPair(const uint8_t* p) {
  return static_cast<uint16_t>(fold(p[0]) | (fold(p[1]) << 8));
}

inline char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How often a folded byte turns up in the agent's output, roughly: English letter frequencies,
// spaces most of all. Used only to pick rare anchors; any choice is correct.
double commonness(uint8_t c) {
  static constexpr double kLetters[26] = {8.2,  1.5, 2.8, 4.3, 12.7, 2.2,  2.0, 6.1, 7.0,
                                          0.15, 0.8, 4.0, 2.4, 6.7,  7.5,  1.9, 0.1, 6.0,
                                          6.3,  9.1, 2.8, 1.0, 2.4,  0.15, 2.0, 0.07};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c == ' ') return 18;
  if (c >= '0' && c <= '9') return 3;
  if (c >= 0x80) return 3;  // marks and symbols are frequent in the agent's output
  return 1;
}

using Triple = std::array<uint8_t, 3>;

Triple tripleAt(std::string_view s, size_t i) {
  return {fold(static_cast<uint8_t>(s[i])), fold(static_cast<uint8_t>(s[i + 1])),
          fold(static_cast<uint8_t>(s[i + 2]))};
}

}  // namespace

MarkerScanner::MarkerScanner(std::span<const Marker> markers, bool allowSimd) {
  if (markers.size() > kMaxMarkers) std::abort();
  for (const Marker& marker : markers) {
    if (marker.text.size() < 3 || marker.text.size() > 255) std::abort();
    Entry entry{std::string(marker.text), marker.caseless, marker.digitBefore};
    if (entry.caseless) {
      std::transform(entry.text.begin(), entry.text.end(), entry.text.begin(), lowerASCII);
    }
    entries_.push_back(std::move(entry));
  }
  chooseAnchors(markers);
  buildTables();
#if defined(__x86_64__)
  __builtin_cpu_init();
  simd_ = allowSimd && __builtin_cpu_supports("avx2");
#else
  (void)allowSimd;
#endif
}

// Each marker's anchor is the one it names, else its rarest three-byte piece, where a piece that
// several markers share counts as rarer: shared anchors mean fewer places to look.
void MarkerScanner::chooseAnchors(std::span<const Marker> markers) {
  std::map<Triple, int> sharedBy;
  for (const Entry& e : entries_) {
    std::vector<Triple> seen;
    for (size_t i = 0; i + 3 <= e.text.size(); ++i) {
      Triple t = tripleAt(e.text, i);
      if (std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
    }
    for (const Triple& t : seen) ++sharedBy[t];
  }
  for (size_t m = 0; m < entries_.size(); ++m) {
    const std::string& text = entries_[m].text;
    size_t best = 0;
    double bestScore = 0;
    std::string_view named = markers[m].anchor;
    if (!named.empty() && named.size() != 3) std::abort();
    bool placed = false;
    for (size_t i = 0; i + 3 <= text.size(); ++i) {
      Triple t = tripleAt(text, i);
      if (!named.empty()) {
        if (t == tripleAt(named, 0)) {
          best = i;
          placed = true;
          break;
        }
        continue;
      }
      double score = commonness(t[0]) * commonness(t[1]) * commonness(t[2]) / sharedBy[t];
      if (i == 0 || score < bestScore) {
        best = i;
        bestScore = score;
      }
    }
    if (!named.empty() && !placed) std::abort();  // the named anchor is not in the text
    Triple t = tripleAt(text, best);
    auto it = std::find_if(anchors_.begin(), anchors_.end(),
                           [&](const Anchor& a) { return a.bytes == t; });
    if (it == anchors_.end()) {
      anchors_.push_back({t});
      it = anchors_.end() - 1;
    }
    it->markers |= uint64_t{1} << m;
    it->offsets[m] = static_cast<uint8_t>(best);
  }
}

void MarkerScanner::buildTables() {
  for (size_t k = 0; k < anchors_.size(); ++k) {
    uint16_t pair = static_cast<uint16_t>(anchors_[k].bytes[0] | (anchors_[k].bytes[1] << 8));
    pairBitmap_[pair >> 6] |= uint64_t{1} << (pair & 63);
    anchorPairs_.push_back(pair);
    pairOrder_.push_back(static_cast<uint8_t>(k));
  }
  std::stable_sort(pairOrder_.begin(), pairOrder_.end(),
                   [&](uint8_t a, uint8_t b) { return anchorPairs_[a] < anchorPairs_[b]; });

  // Buckets: put each anchor where it widens the bucket's set of accepted byte triples least
  // (an anchor whose half-bytes the bucket already has widens it not at all).
  std::array<std::array<uint16_t, 3>, kBuckets> lows{}, highs{};
  auto accepted = [&](int b) {
    double n = 1;
    for (int j = 0; j < 3; ++j) n *= std::popcount(lows[b][j]) * std::popcount(highs[b][j]);
    return n;
  };
  for (size_t k = 0; k < anchors_.size(); ++k) {
    const Triple& t = anchors_[k].bytes;
    int bestBucket = 0;
    double bestGrowth = 0;
    for (int b = 0; b < kBuckets; ++b) {
      auto savedLows = lows[b], savedHighs = highs[b];
      double before = accepted(b);
      for (int j = 0; j < 3; ++j) {
        lows[b][j] |= uint16_t(1u << (t[j] & 15));
        highs[b][j] |= uint16_t(1u << (t[j] >> 4));
      }
      double growth = accepted(b) - before;
      lows[b] = savedLows;
      highs[b] = savedHighs;
      if (b == 0 || growth < bestGrowth) {
        bestBucket = b;
        bestGrowth = growth;
      }
    }
    for (int j = 0; j < 3; ++j) {
      lows[bestBucket][j] |= uint16_t(1u << (t[j] & 15));
      highs[bestBucket][j] |= uint16_t(1u << (t[j] >> 4));
      lowTable_[j][t[j] & 15] |= uint8_t(1u << bestBucket);
      highTable_[j][t[j] >> 4] |= uint8_t(1u << bestBucket);
    }
    bucketAnchors_[bestBucket].push_back(static_cast<uint8_t>(k));
  }
}

uint64_t MarkerScanner::Scan(std::string_view line) const {
  if (line.size() < 3) return 0;
  return simd_ ? scanSimd(line) : scanPortable(line);
}

uint64_t MarkerScanner::scanPortable(std::string_view line) const {
  const auto* p = reinterpret_cast<const uint8_t*>(line.data());
  const size_t end = line.size() - 2;
  uint64_t found = 0;
  for (size_t i = 0; i < end; ++i) {
    uint16_t pair = foldedPair(p + i);
    if (((pairBitmap_[pair >> 6] >> (pair & 63)) & 1) == 0) [[likely]] {
      continue;
    }
    auto it = std::lower_bound(pairOrder_.begin(), pairOrder_.end(), pair,
                               [&](uint8_t k, uint16_t v) { return anchorPairs_[k] < v; });
    for (; it != pairOrder_.end() && anchorPairs_[*it] == pair; ++it) {
      const Anchor& a = anchors_[*it];
      if (fold(p[i + 2]) == a.bytes[2]) found |= checkAnchor(a, line, i, found);
    }
  }
  return found;
}

uint64_t MarkerScanner::checkBuckets(unsigned buckets, std::string_view line, size_t pos,
                                     uint64_t known) const {
  if (pos + 3 > line.size()) return 0;
  Triple here = tripleAt(line, pos);
  uint64_t found = 0;
  for (; buckets != 0; buckets &= buckets - 1) {
    for (uint8_t k : bucketAnchors_[std::countr_zero(buckets)]) {
      if (anchors_[k].bytes == here) found |= checkAnchor(anchors_[k], line, pos, known | found);
    }
  }
  return found;
}

uint64_t MarkerScanner::checkAnchor(const Anchor& a, std::string_view line, size_t pos,
                                    uint64_t known) const {
  uint64_t found = 0;
  // A marker seen once needs no second look, which keeps lines full of markers cheap.
  for (uint64_t todo = a.markers & ~known; todo != 0; todo &= todo - 1) {
    int m = std::countr_zero(todo);
    size_t offset = a.offsets[m];
    if (pos >= offset && matches(entries_[m], line, pos - offset)) found |= uint64_t{1} << m;
  }
  return found;
}

bool MarkerScanner::matches(const Entry& e, std::string_view line, size_t start) const {
  if (line.size() - start < e.text.size()) return false;
  if (e.digitBefore && (start == 0 || !isDigit(line[start - 1]))) return false;
  const char* s = line.data() + start;
  if (!e.caseless) return std::memcmp(s, e.text.data(), e.text.size()) == 0;
  for (size_t i = 0; i < e.text.size(); ++i) {
    if (lowerASCII(s[i]) != e.text[i]) return false;
  }
  return true;
}

#if defined(__x86_64__)

namespace {

struct ShuffleTables {
  __m256i low[3];
  __m256i high[3];
};

// The buckets whose anchors may have this byte at place j, for 32 bytes at once.
__attribute__((target("avx2"), always_inline)) inline __m256i bucketsAt(const uint8_t* q,
                                                                        const ShuffleTables& t,
                                                                        int j) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
                              _mm256_set1_epi8(0x20));
  __m256i lo = _mm256_shuffle_epi8(t.low[j], _mm256_and_si256(v, nibble));
  __m256i hi = _mm256_shuffle_epi8(t.high[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(lo, hi);
}

// Buckets of anchors that may start at each of the 32 positions from q (q[0..33] readable).
__attribute__((target("avx2"), always_inline)) inline __m256i candidates(const uint8_t* q,
                                                                         const ShuffleTables& t) {
  return _mm256_and_si256(_mm256_and_si256(bucketsAt(q, t, 0), bucketsAt(q + 1, t, 1)),
                          bucketsAt(q + 2, t, 2));
}

__attribute__((target("avx2"), always_inline)) inline uint32_t nonZeroMask(__m256i c) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_setzero_si256())));
}

}  // namespace

__attribute__((target("avx2"))) uint64_t MarkerScanner::scanSimd(std::string_view line) const {
  ShuffleTables t;
  for (int j = 0; j < 3; ++j) {
    t.low[j] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowTable_[j].data())));
    t.high[j] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(highTable_[j].data())));
  }
  const auto* p = reinterpret_cast<const uint8_t*>(line.data());
  const size_t n = line.size();
  uint64_t found = 0;
  alignas(32) uint8_t classes[32];
  size_t i = 0;
  for (; i + 34 <= n; i += 32) {
    __m256i c = candidates(p + i, t);
    uint32_t mask = nonZeroMask(c);
    if (mask == 0) [[likely]] {
      continue;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(classes), c);
    for (; mask != 0; mask &= mask - 1) {
      int k = std::countr_zero(mask);
      found |= checkBuckets(classes[k], line, i + k, found);
    }
  }
  if (i + 2 >= n) return found;
  // The last positions: from a block that ends with the line and overlaps the ones already
  // seen, or for a short line from a zero-padded copy (checkBuckets rejects any position that
  // would reach past the line).
  __m256i c;
  uint32_t skip = 0;
  if (n >= 34) {
    const size_t base = n - 34;
    c = candidates(p + base, t);
    skip = static_cast<uint32_t>(i - base);
    i = base;
  } else {
    alignas(32) uint8_t tail[64] = {};
    std::memcpy(tail, p, n);
    c = candidates(tail, t);
  }
  uint32_t mask = nonZeroMask(c) & (~uint32_t{0} << skip);
  if (mask != 0) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(classes), c);
    for (; mask != 0; mask &= mask - 1) {
      int k = std::countr_zero(mask);
      found |= checkBuckets(classes[k], line, i + k, found);
    }
  }
  return found;
}

#else

uint64_t MarkerScanner::scanSimd(std::string_view line) const { return scanPortable(line); }

#endif

}  // namespace tarvo::agent
