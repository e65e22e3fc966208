# What the numeric types do not model must fail to compile, and say why.

function(velsim_expect_refusal name expression message)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/refused/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT [[
#include "kernel/FixedArithmetic.h"
using namespace vadarovozu;
using Byte = HWOffsetFix<8, 0, UNSIGNED>;
using Halves = HWOffsetFix<8, -1, UNSIGNED>;
auto refused = ${expression};
]])
    add_test(NAME numeric.RefusalTest.${name}
        COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR} ${source})
    set_tests_properties(numeric.RefusalTest.${name} PROPERTIES PASS_REGULAR_EXPRESSION "error: static[^\n]*${message}")
endfunction()

velsim_expect_refusal(SignMode "HWOffsetFix<8, 0, SignMode(1)>()" "Only unsigned")
velsim_expect_refusal(RoundMode "add_fixed<Byte, Byte, Byte, RoundMode(1)>({}, {})" "Only the round mode")
velsim_expect_refusal(CastToAnotherOffset "cast_fixed2fixed<Byte>(Halves())" "the same offset")
velsim_expect_refusal(ComparisonAcrossOffsets "gte_fixed(Byte(), Halves())" "the same offset")
velsim_expect_refusal(ExceptionFlags "cast_float2fixed<Byte, HWDouble, true>({})" "Exception flags")
velsim_expect_refusal(NarrowingFloat "_cast_float2float<HWFloat<11, 24>>(HWDouble(), Int2Type<1>())" "Only the widening")
