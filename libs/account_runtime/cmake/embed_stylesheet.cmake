# Writes the theme stylesheet into a source file as one text constant.
file(READ ${INPUT} css)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; edit that file.\n#include <string_view>\nnamespace torvelane::account_runtime::detail {\nextern const std::string_view THEME_STYLESHEET;\nconst std::string_view THEME_STYLESHEET = R\"css(${css})css\";\n}  // namespace torvelane::account_runtime::detail\n")
