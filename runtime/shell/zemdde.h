// The program's DDE service "CVN": its topics are the names of the open data
// windows. A client executes macro text in a window, requests the value of a
// column expression for the window's current record, and holds advise links
// that send the new value whenever the window's data source reports a
// change.
#pragma once

#include "runtime/datasource/datasrc.h"
#include "runtime/shell/ddeservice.h"

namespace cvn {

class TDataFrame;
class TkrMdiChild;
class TZemDdeConversation;

// Where the service finds the open data windows (the main window).
class TDataWindowFinder {
 public:
  virtual ~TDataWindowFinder() = default;
  // A data window (type 2 or 10) of that full object name; null when none.
  virtual TkrMdiChild* FindDataWindow(const char* fullName) = 0;
};

// The name of the program's service.
inline constexpr const char* kDdeServiceName = "CVN";
// What a refused execute answers.
inline constexpr const char* kDdeExecuteFailed = "Could not execute Macro.";

// Sends the advise data of its conversation on every change of the source
// (not when an edit starts or before a post).
class TDdeDataView : public TDataView {
 public:
  explicit TDdeDataView(TZemDdeConversation* conversation) : conversation_(conversation) {}
  void Refresh() override { Post(); }
  void MarksChanged(int32_t) override { Post(); }
  void EditCancelled(int32_t) override { Post(); }
  void Posted(int32_t) override { Post(); }
  void Deleted(int32_t) override { Post(); }
  void MovedBy(int32_t) override { Post(); }
  void MovedTo(int32_t) override { Post(); }
  void FieldChanged(int32_t) override { Post(); }

 private:
  void Post();
  TZemDdeConversation* conversation_;
};

class TZemDdeConversation : public TDdeConversation {
 public:
  // Counts itself on the window.
  explicit TZemDdeConversation(TDataFrame* frame);
  // The advise view goes first, then the conversation ends.
  ~TZemDdeConversation() override;

  // The text runs as a macro in the data window.
  bool Execute(const char* text) override;
  // Text only: the item is a column expression of the window's table,
  // evaluated for the current record. The text length + 1 (at most size),
  // -1 for another format or an item that does not compile.
  int GetData(const char* item, uint16_t format, char* buffer, int size) override;
  // A link for an item that gives data; the first creates the advise view.
  bool StartAdvise(const char* item, uint16_t format) override;
  // The last link's end takes the advise view with it.
  void StopAdvise(const char* item) override;
  const char* ExecuteRefusal() const override { return kDdeExecuteFailed; }

  TDataFrame* GetFrame() const { return frame_; }
  TDdeDataView* GetAdviseView() const { return view_; }
  int32_t AdviseLinks() const { return Count; }

 private:
  void DropAdviseView();
  TDataFrame* frame_;
  TDdeDataView* view_ = nullptr;
};

class TZemDdeService : public TDdeService {
 public:
  // base: where the open data windows are found.
  explicit TZemDdeService(TDataWindowFinder* base, const char* name = kDdeServiceName);
  // A conversation with the open data window of that name; null when none.
  TDdeConversation* CreateConversation(const char* topic) override;
  // Destroys every conversation with that data window.
  void DropFrameConversations(TDataFrame* frame) override;
  TDataWindowFinder* GetBaseWindow() const { return base_; }

 private:
  TDataWindowFinder* base_;
};

}  // namespace cvn
