// The built-in functions that reach outside the tables: memo and picture
// fields of the current record, the RAM text and the clipboard, files and
// directories, the macro language's text files, serial ports, CGI output,
// keys, other programs and engine settings. builtins_memo.cpp and
// builtins_system.cpp hold them; the table of builtins.cpp dispatches them
// after the group's prelude (groups 201, 202 and 206 read their arguments
// there, 204, 205 and 207 read their own).
//
// Functions with effects act only in run mode; while an expression is only
// checked they read their arguments and yield 0 or an empty text. Statuses
// are results, not errors, except where a function passes its error on.
#pragma once

namespace zem::builtin {

// Memos, blobs and the RAM text.
void ReadMemoFn();
void CopyMemoFn();
void MemoStrFn();
void Memo2HtmlFn();
void MemoLenFn();
void DelMemoFn();
void PlaySoundFn();
void BlobSizeFn();
void LinkBlobFn();
void EmbedBlobFn();
void GetLinkedFileFn();
void SubstFn();
void Text2ClipFn();
void Clip2TextFn();
void DbfToDatFn();

// Group 201: one text.
void DelFileFn();
void GetEnvFn();
void IsFileFn();
void MakeDirFn();
void ChDirFn();
void RemDirFn();
void SetParaFn();
void CompileFn();
void GetParaFn();
void TestKeysFn();
void InitFontFn();
void GetSizeFn();
void CgiGetParamFn();
void CgiWriteFn();
void CgiWriteLnFn();
void CgiWriteHtmFn();

// Group 202: one number.
void DiskFreeFn();
void GetDirFn();
void PauseFn();
void GetDriveFn();
void DirtyChkFn();
void ParamStrFn();

// Group 204: text files.
void ResetFn();
void RewriteFn();
void TAppendFn();
void WriteFn();
void WritelnFn();
void ReadFn();
void ReadLnFn();
void EoTFn();
void CloseFn();

// Group 205: serial ports.
void CommModeFn();
void CommOpenFn();
void CommCloseFn();
void CommReadFn();
void CommWriteFn();
void CommInFn();
void CommOutFn();
void CommStateFn();

// Group 206: two texts.
void RenameFn();
void FirstDirFn();
void CopyFileFn();

// Group 207.
void NoteFn();
void FileNoFn();
void MaxFileFn();
void NextDirFn();
void StrSortFn();
void FlushFn();
void UserNoFn();
void CalcFn();
void GotoXYFn();
void HaltFn();
void WhereXFn();
void WhereYFn();
void NetIdFn();
void ExecProgFn();
void PrivDirFn();
void OpenDbFn();
void CloseDbFn();
void BaseDirFn();
void NHandlesFn();
// Message, EndProg and Str: names without a function, refused.
void NoFunctionFn();

}  // namespace zem::builtin
