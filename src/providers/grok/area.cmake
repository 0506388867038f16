tallyfern_area(providers/grok DEPENDS model platform log net storage pricing usage providers
               TESTS grok)
