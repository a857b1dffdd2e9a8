// Exports that install the host's procedures, and the last compiler error.
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/hostprocs.h"
#include "zemcore.h"

// Passes the host's callbacks on to the engine, one group per call, inside zem::RunExport. Most
// groups are packed into a brace-initialized record whose fields are filled by position, so the
// order of the arguments decides which callback lands where. The setters return nothing, so the
// host gets no status from them; only the compiler error query answers with a number.
extern "C" ZEM_EXPORT void ZemSetPrintCtlProcs(ZemBeginPrintingProc beginPrinting,
                                               ZemBeginPageProc beginPage, ZemEndPageProc endPage,
                                               ZemEndPrintingProc endPrinting) {
  zem::RunExport([&] { zem::SetPrintCtlProcs({beginPrinting, beginPage, endPage, endPrinting}); });
}

// The unnamed third parameter keeps its place in the signature, so that the host's later arguments
// still arrive in the right positions.
extern "C" ZEM_EXPORT void ZemSetPrintProcs(ZemGetPageSizeProc getPageSize, ZemPrintXYProc printXY,
                                            ZemGetCharCellProc, ZemGetTextSizeProc getTextSize,
                                            ZemMoveToProc moveTo, ZemLineToProc lineTo) {
  zem::RunExport([&] {
    // The character cell is measured with GetTextSize; GetCharCell is not kept.
    zem::SetPrintProcs({getPageSize, printXY, getTextSize, moveTo, lineTo});
  });
}

// The first two callbacks share one type, so swapping them in the braces would compile and
// exchange bold and italic.
extern "C" ZEM_EXPORT void ZemSetFontProcs(ZemSetFaceProc setBoldFace, ZemSetFaceProc setItalic,
                                           ZemSetFontProc setFont) {
  zem::RunExport([&] { zem::SetFontProcs({setBoldFace, setItalic, setFont}); });
}

extern "C" ZEM_EXPORT void ZemSetOutputProcs(ZemDrawBlobXYProc drawBlobXY,
                                             ZemPlaySoundProc playSound) {
  zem::RunExport([&] { zem::SetOutputProcs({drawBlobXY, playSound}); });
}

extern "C" ZEM_EXPORT void ZemSetInfoProcs(ZemGetObjectTableProc getObjectTable,
                                           ZemGetUserErrMsgProc getUserErrMsg) {
  zem::RunExport([&] { zem::SetInfoProcs(getObjectTable, getUserErrMsg); });
}

extern "C" ZEM_EXPORT void ZemSetCGIProcs(ZemGetEnvVarProc getEnvVar,
                                          ZemWriteOutputProc writeOutput,
                                          ZemReadInputProc readInput) {
  zem::RunExport([&] { zem::SetCgiProcs({getEnvVar, writeOutput, readInput}); });
}

// The line, column and text go out through the caller's pointers, which are handed on unchecked,
// and the result is that of zem::GetCompilerError.
extern "C" ZEM_EXPORT int16_t ZemGetCompilerError(int16_t* line, int16_t* column, char* buffer,
                                                  int16_t maximum) {
  return zem::RunExport(
      [&]() -> int16_t { return zem::GetCompilerError(line, column, buffer, maximum); });
}

// Takes the address of the host's record, where the other setters take single callbacks; no field
// is read here.
extern "C" ZEM_EXPORT void ZemSetIdleProcs(const ZemIdleProcs* procs) {
  zem::RunExport([&] { zem::SetIdleProcs(procs); });
}
