# The process entry's pieces without a window system and the setup sequence; the program's entry
# (src/shell/main.cpp) stands above it, in the shell, which runs the headless sync or the desktop
# application.
tallyfern_area(app LAYER entry DEPENDS app_config async commands log model panel phone platform pricing providers
                           providers/antigravity providers/claude providers/codex providers/copilot providers/cursor providers/grok providers/devin providers/kimi providers/minimax providers/opencode providers/openrouter providers/zai
                           service settings storage updates
                   TESTS app)
