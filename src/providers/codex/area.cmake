tallyfern_area(providers/codex DEPENDS model platform log net storage pricing usage providers TESTS codex)
