tallyfern_area(app DEPENDS app_config async log model panel platform pricing providers
                           providers/claude providers/codex providers/copilot providers/cursor providers/kimi providers/minimax providers/openrouter providers/zai
                           service settings storage updates
                   TESTS app)
