tallyfern_area(providers/grok DEPENDS model TESTS grok)
