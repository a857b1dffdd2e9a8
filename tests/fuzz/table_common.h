// The table targets share one table written by the engine's own writers:
// KUNDEN with an auto number (and so a record-number index), a name that is
// its ID index, a memo and a picture field. Each target replaces some of its
// files with the input, opens the table as a relation and reads it back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/btrees.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/verify.h"
#include "engine/storage/zem00.h"
#include "fuzz/fuzz_support.h"
#include "storage/records_tables.h"

namespace zem::fuzz {

// The seed table's files by extension (".DAT", ".ID", ...).
inline const std::map<std::string, std::string>& SeedTable() {
  static const std::map<std::string, std::string> files = [] {
    ResetEngineContext();
    std::string dir = ScratchDir() + "seed/";
    std::filesystem::create_directories(dir);
    auto layout = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                         {"Name", kFieldString, 30, 30},
                                         {"Notiz", kFieldMemo, 3, 10},
                                         {"Foto", kFieldPicture, 3, 1}});
    layout->hasAutoNumber = layout->hasMemos = layout->hasBlobs = 1;
    layout->autoNumberField = 1;
    layout->longMemoLinks = 1;
    layout->autoNumberCounter = 1;
    SetKeyPart(layout->idKeyDescription.data(), 1, {2, 31, kFieldString});
    std::string path = dir + "KUNDEN.DAT";
    if (testing::CreateTestTable(*layout, path) != 0) std::abort();
    int16_t error = 0;
    int h = testing::OpenTestTable(path, error);
    if (!h) std::abort();
    TZemTable& t = *Relation(h);
    const char* names[] = {"Anna", "Bernd", "Clara", "M\xFCller", "Zorn"};
    int i = 0;
    for (const char* name : names) {
      ClearRecordBuffer(h);
      testing::PutText(h, 2, name);
      std::string memo = std::string("Notiz zu ") + name + std::string(size_t(i) * 300, 'x');
      MemoWriteBegin(h);
      MemoWriteChunk(int32_t(memo.size()), memo.data());
      PutMemoFieldBlock(t, 3, MemoWriteEnd(h, 0));
      std::string picture(size_t(100 + i * 700), char('a' + i));
      BlobWriteBegin(h, 0, int32_t(picture.size()));
      BlobWriteChunk(int32_t(picture.size()), picture.data());
      PutMemoFieldBlock(t, 4, BlobWriteEnd());
      AssignAutoNumber(h);
      if (AppendRelationRecord(h, true, 0) != 0) std::abort();
      ++i;
    }
    if (VerifyTable(h) != kVerifySound) std::abort();
    CloseRelationsFrom(1);
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      out[name.substr(name.find('.'))] = ReadFile(entry.path().string());
    }
    ResetEngineContext();
    return out;
  }();
  return files;
}

// Writes the seed table with the given files replaced, opens it and reads
// everything: records, memos, blobs, both index walks, the verifier.
// extra: further files beside the table, by file name.
inline void OpenAndRead(const std::map<std::string, std::string_view>& replaced,
                        const std::map<std::string, std::string_view>& extra = {}) {
  ClearScratch();
  ResetEngineContext();
  std::string dir = ScratchDir();
  for (const auto& [ext, bytes] : SeedTable()) {
    auto r = replaced.find(ext);
    WriteFile(dir + "KUNDEN" + ext, r == replaced.end() ? std::string_view(bytes) : r->second);
  }
  for (const auto& [name, bytes] : extra) WriteFile(dir + name, bytes);
  // A replacement record bears the modification time of the table it was
  // written for; one that does not is set aside, not carried out.
  struct stat table;
  for (const auto& [name, bytes] : extra)
    if (name.ends_with(".RPL") && stat((dir + "KUNDEN.DAT").c_str(), &table) == 0) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, table.st_mtim};
      utimensat(AT_FDCWD, (dir + name).c_str(), times, 0);
    }
  int16_t error = 0;
  int h = testing::OpenTestTable(dir + "KUNDEN.DAT", error);
  if (h) {
    TZemTable& t = *Relation(h);
    VerifyTable(h);
    if (t.hasMemos) CheckMemoFile(h);
    if (t.hasBlobs) CheckBlobFile(h);
    // Every key of every index, both ways (the tree calls answer 0 while
    // there is a key); the bound only stops a damaged tree that runs in a
    // circle.
    for (int slot = 0; slot <= kMaxIndexSlot; ++slot) {
      TIndexSlot* s = IndexSlot(h, slot);
      if (!s || !s->tree) continue;
      BtreeVerify(s->tree);
      uint8_t key[kMaxKeyBytes + 8];
      int steps = 0;
      for (uint8_t r = BtreeFirst(s->tree, key); r == 0 && steps < 100000;
           r = BtreeNext(s->tree, key))
        ++steps;
      steps = 0;
      for (uint8_t r = BtreeLast(s->tree, key); r == 0 && steps < 100000;
           r = BtreePrior(s->tree, key))
        ++steps;
    }
    int32_t count = std::min<int32_t>(t.recordCount, 50);
    for (int32_t n = 1; n <= count; ++n) {
      t.currentRecord = n;
      if (ReadRelationRecord(h, n) != 0) continue;
      for (int field : {3, 4}) {
        if (field > t.fieldCount) break;
        int32_t b = MemoFieldBlock(t, field);
        if (b <= 0) continue;
        char buffer[512];
        if (t.Field(field).TypeCode() == kFieldMemo && t.hasMemos) {
          int32_t length = MemoReadBegin(h, b);
          for (int32_t got = 0, k = 0; got < length && k < 200; ++k) {
            int32_t m = MemoReadChunk(int32_t(sizeof buffer), buffer);
            if (m <= 0) break;
            got += m;
          }
          MemoReadEnd();
        } else if (t.Field(field).TypeCode() == kFieldPicture && t.hasBlobs) {
          int32_t length = BlobReadBegin(h, b);
          for (int32_t got = 0, k = 0; got < length && k < 200; ++k) {
            int32_t m = BlobReadChunk(int32_t(sizeof buffer), buffer);
            if (m <= 0) break;
            got += m;
          }
          BlobReadEnd();
        }
      }
    }
  }
  CloseRelationsFrom(1);
}

}  // namespace zem::fuzz
