tallyfern_area(providers/codex LAYER vendors DEPENDS model platform log net storage pricing usage providers TESTS codex)
