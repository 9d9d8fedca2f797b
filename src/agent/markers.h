#pragma once
// Finds which of a fixed set of short texts occur in a line, in one pass over the line and
// without allocating. Almost every agent line contains none of them, so the pass is built to
// reject quickly. Each text is reduced to one rare three-byte "anchor" inside it (texts may
// share an anchor), and only where an anchor occurs is the whole text
// compared. Every occurrence of a text contains its anchor, so none is missed.
//
// Anchors are looked for 32 bytes at a time with AVX2 byte shuffles where the processor has
// them: each byte position gets, from two 16-entry tables indexed by its low and high half,
// the set of anchor groups ("buckets") whose byte at that place could be this one; a position
// where all three consecutive sets share a bucket is a candidate, checked exactly. Elsewhere a
// bitmap over all 65536 byte pairs stands in. Both stay linear on any input.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::agent {

struct Marker {
  std::string_view text;     // at least three bytes
  bool caseless = false;     // ASCII letters compared without regard to case
  bool digitBefore = false;  // counts only right after a decimal digit
  // Three bytes of the text that are rare in the agent's output (compared as the scan folds
  // them); empty lets the scanner pick by letter frequencies, which knows nothing of the words
  // the agent repeats on every line.
  std::string_view anchor = {};
};

class MarkerScanner {
 public:
  static constexpr size_t kMaxMarkers = 64;

  // At most kMaxMarkers markers, each from 3 to 255 bytes long. `allowSimd` false keeps to the
  // portable pass (tests compare the two).
  explicit MarkerScanner(std::span<const Marker> markers, bool allowSimd = true);

  // Bit i is set when markers[i] occurs in the line.
  uint64_t Scan(std::string_view line) const;

  bool UsesSimd() const { return simd_; }

 private:
  static constexpr int kBuckets = 8;

  struct Entry {
    std::string text;  // lower-cased when caseless
    bool caseless;
    bool digitBefore;
  };
  // One distinct anchor (bytes with bit 5 set, see fold()) and the markers that use it.
  struct Anchor {
    std::array<uint8_t, 3> bytes;
    uint64_t markers = 0;
    std::array<uint8_t, kMaxMarkers> offsets{};  // where the anchor sits in each marker
  };

  void chooseAnchors(std::span<const Marker> markers);
  void buildTables();
  uint64_t scanPortable(std::string_view line) const;
  uint64_t scanSimd(std::string_view line) const;
  // The markers whose anchor is at `pos` and that occur there, skipping those in `known`.
  uint64_t checkAnchor(const Anchor& a, std::string_view line, size_t pos, uint64_t known) const;
  uint64_t checkBuckets(unsigned buckets, std::string_view line, size_t pos, uint64_t known) const;
  bool matches(const Entry& e, std::string_view line, size_t start) const;

  std::vector<Entry> entries_;
  std::vector<Anchor> anchors_;
  bool simd_ = false;

  // Portable pass: pairs that begin an anchor, and the anchors sorted by their first pair.
  std::array<uint64_t, 65536 / 64> pairBitmap_{};
  std::vector<uint16_t> anchorPairs_;  // first pair of anchors_[k], same order
  std::vector<uint8_t> pairOrder_;     // indexes into anchors_, sorted by first pair

  // Shuffle pass: per anchor byte place, the bucket sets for each low and high half-byte.
  alignas(32) std::array<std::array<uint8_t, 16>, 3> lowTable_{};
  alignas(32) std::array<std::array<uint8_t, 16>, 3> highTable_{};
  std::array<std::vector<uint8_t>, kBuckets> bucketAnchors_;  // indexes into anchors_
};

}  // namespace tarvo::agent
