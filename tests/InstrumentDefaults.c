/* Every function of the instrument library's interface, made from its table, each answering the
 * zero of its type: a test library defines only the functions it changes, and these stand for
 * the rest (a weak definition gives way to the library's own). A library that must lack one hides
 * it from its exports with a version script (WithoutFreeMemory.map). */
#include "instrument/InstrumentLibrary.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define DEFAULT_DEFINITION(result, name, parameters, arguments) \
  __attribute__((weak)) result name parameters { return (result)0; }
INSTRUMENT_FUNCTIONS(DEFAULT_DEFINITION)
#undef DEFAULT_DEFINITION
