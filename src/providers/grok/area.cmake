tallyfern_area(providers/grok DEPENDS model log net providers TESTS grok)
