# The process entry (main.cpp) is the program's own source, not the library's: it reaches the
# desktop application, which the shell defines, so only the program links the shell.
tallyfern_area(app DEPENDS app_config async commands log model panel phone platform pricing providers
                           providers/antigravity providers/claude providers/codex providers/copilot providers/cursor providers/grok providers/devin providers/kimi providers/minimax providers/opencode providers/openrouter providers/zai
                           service settings storage updates
                   TESTS app)
get_target_property(app_sources tallyfern_app SOURCES)
list(FILTER app_sources EXCLUDE REGEX "/src/app/main\\.cpp$")
set_property(TARGET tallyfern_app PROPERTY SOURCES ${app_sources})

# The program file takes the last label of the application identifier.
add_executable(gaugeway ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
target_link_libraries(gaugeway PRIVATE tallyfern_app tallyfern_shell)
