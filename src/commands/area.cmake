tallyfern_area(commands DEPENDS model platform log async providers providers/codex settings service TESTS commands)
