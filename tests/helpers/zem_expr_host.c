/* A plain C host of the expression, selection and macro exports: creates a
 * small table in the directory given, works on a cursor over it and prints
 * "ok", or the first check that failed (exit status 1). */
#include <stdio.h>
#include <string.h>

#include "zemcore.h"

static int failures = 0;
#define CHECK(cond)                             \
  do {                                          \
    if (!(cond)) {                              \
      printf("line %d: %s\n", __LINE__, #cond); \
      ++failures;                               \
    }                                           \
  } while (0)

static int16_t FillSpec(int16_t n, ZemFieldSpec* spec, int32_t userData) {
  (void)userData;
  strcpy(spec->name, n == 1 ? "Name" : "Betrag");
  spec->type = n == 1 ? 1 : 3;
  spec->size = n == 1 ? 20 : 2;
  return 0;
}

/* A host command that runs itself again through ZemExecMacro until the
 * parameter stack is full; its answer goes back up. */
static uint8_t deepCode[256];
static int16_t ExecCommand(int16_t group, int16_t command, ZemArgEntry* args) {
  char dest[256];
  (void)group;
  (void)command;
  (void)args;
  return ZemExecMacro(0, dest, deepCode, 255, 0);
}

int main(int argc, char** argv) {
  char path[512];
  uint8_t code[256];
  char dest[256];
  int16_t kind = 0;
  int64_t relations = 0;
  int8_t cursor;
  char text[256];
  char description[256];
  ZemCommandSpec deep;
  if (argc < 2) return 2;
  snprintf(path, sizeof path, "%s/KUNDEN.DAT", argv[1]);
  CHECK(ZemRltnCreate(path, "", 0, 2, 2, FillSpec, 0, 0) == 0);
  CHECK(ZemRltnOpen(path, "", 0, -1) == 1);
  cursor = ZemTableCreate(1);
  CHECK(cursor == 1);
  CHECK(ZemSolve(0, dest, code, 255, 2) == -101); /* no current cursor yet */
  CHECK(ZemSetPrimaryTable(cursor) == 0);

  CHECK(ZemCheckExpression(cursor, "Betrag * 2") == 0);
  CHECK(ZemCheckExpression(cursor, "Betrag + Fehlt") == 10);
  CHECK(ZemAnalizeExpression(cursor, " Betrag ", &kind, &relations) == 0);
  CHECK(kind == 1 && relations == 2);
  CHECK(ZemAnalizeExpression(cursor, "Betrag * 2", &kind, &relations) == 0 && kind == 3);

  /* Several statements; the engine's decimal character, "," for macros. */
  CHECK(ZemDefineNewVar("x", 'R') == 0);
  CHECK(ZemTokenize(cursor, code, "x := 2; x * 1.25 + Betrag") == 0);
  CHECK(ZemSolve(cursor, dest, code, 255, 2) == 0 && strcmp(dest, "2,50") == 0);
  CHECK(ZemExecMacro(0, dest, code, 255, 3) == 0 && strcmp(dest, "2,500") == 0);
  RealToStr(1.5, 1, dest, 255);
  {
    char engineDecimal = dest[1];
    uint8_t shortForm[4] = {3, 1, 1, 0}; /* {relation 1, field 1} */
    uint8_t other[4] = {3, 1, 2, 0};
    CHECK(ZemSolve(cursor, dest, shortForm, 255, 2) == 0 && strcmp(dest, "") == 0);
    CHECK(ZemSolve(cursor, dest, other, 255, 1) == 0 && dest[0] == '0' && dest[1] == engineDecimal);
  }
  CHECK(ZemTokenize(cursor, code, "'ein Text'") == 0);
  CHECK(ZemExecMacro(cursor, dest, code, 3, 0) == 0 && strcmp(dest, "ein") == 0);

  /* A parameter stack that overflows: -123 with the exception's text. */
  memset(&deep, 0, sizeof deep);
  deep.id = 1;
  strcpy(deep.name, "Tief");
  strcpy(deep.paramTypes, "SSSSSSSSSSSSSSSSSS");
  deep.requiredCount = 0;
  deep.resultType = ' ';
  CHECK(ZemRegisterCommands(1, &deep) == 230);
  ZemSetExecProc(ExecCommand);
  CHECK(ZemTokenize(cursor, deepCode, "Tief('a','a','a','a','a','a','a','a','a')") == 0);
  CHECK(ZemExecMacro(cursor, dest, deepCode, 255, 0) == -123);
  ZemGetLastErrorPos(text, 255);
  CHECK(strcmp(text, "Vell Stack Overflow") == 0);
  ZemSetExecProc(NULL);

  /* Selections: 0 for a record that satisfies the condition. */
  CHECK(ZemTokenizeSelection(cursor, code, "Betrag < 1") == 0);
  CHECK(ZemEvalSelection(cursor, code) == 0);
  CHECK(ZemTokenizeSelection(cursor, code, "Betrag > 1") == 0);
  CHECK(ZemEvalSelection(cursor, code) >= 1);
  CHECK(ZemEvalSelection(9, code) == -101);
  CHECK(ZemTokenizeSelection(cursor, code, "Betrag > Fehlt") == 10);

  CHECK(ZemCheckStaticLink("$KUNDEN[Name]") == -54);
  CHECK(ZemCheckIndexDescription(1, "Name, -Betrag") == 0);
  CHECK(ZemCheckIndexDescription(1, "Fehlt") == -14);
  CHECK(ZemCheckFormat("Name:20 'x' (Betrag * 2):10:2") == 0);

  /* The function list as before. */
  CHECK(ZemGetFunctionCount(200) > 0);
  CHECK(ZemGetFunctionDescription("GibtEsNicht", &kind, description, 255, text, 255, NULL) == -203);

  ZemTableDelete(cursor);
  ZemRltnCloseAll();
  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
