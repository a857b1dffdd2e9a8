// Exports that install the host's procedures, and the last compiler error.
#include "engine/language/hostprocs.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT void ZemSetPrintCtlProcs(ZemBeginPrintingProc beginPrinting,
                                               ZemBeginPageProc beginPage, ZemEndPageProc endPage,
                                               ZemEndPrintingProc endPrinting) {
  try {
    zem::SetPrintCtlProcs({beginPrinting, beginPage, endPage, endPrinting});
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT void ZemSetPrintProcs(ZemGetPageSizeProc getPageSize, ZemPrintXYProc printXY,
                                            ZemGetCharCellProc, ZemGetTextSizeProc getTextSize,
                                            ZemMoveToProc moveTo, ZemLineToProc lineTo) {
  try {
    // The character cell is measured with GetTextSize; GetCharCell is not kept.
    zem::SetPrintProcs({getPageSize, printXY, getTextSize, moveTo, lineTo});
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT void ZemSetFontProcs(ZemSetFaceProc setBoldFace, ZemSetFaceProc setItalic,
                                           ZemSetFontProc setFont) {
  try {
    zem::SetFontProcs({setBoldFace, setItalic, setFont});
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT void ZemSetOutputProcs(ZemDrawBlobXYProc drawBlobXY,
                                             ZemPlaySoundProc playSound) {
  try {
    zem::SetOutputProcs({drawBlobXY, playSound});
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT void ZemSetInfoProcs(ZemGetObjectTableProc getObjectTable,
                                           ZemGetUserErrMsgProc getUserErrMsg) {
  try {
    zem::SetInfoProcs(getObjectTable, getUserErrMsg);
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT void ZemSetCGIProcs(ZemGetEnvVarProc getEnvVar,
                                          ZemWriteOutputProc writeOutput,
                                          ZemReadInputProc readInput) {
  try {
    zem::SetCgiProcs({getEnvVar, writeOutput, readInput});
  } catch (...) {
  }
}

extern "C" ZEM_EXPORT int16_t ZemGetCompilerError(int16_t* line, int16_t* column, char* buffer,
                                                  int16_t maximum) {
  try {
    return zem::GetCompilerError(line, column, buffer, maximum);
  } catch (...) {
    return 0;
  }
}
