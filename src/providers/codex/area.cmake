tallyfern_area(providers/codex DEPENDS model log net providers TESTS codex)
