tallyfern_area(providers/grok LAYER vendors DEPENDS model platform log net storage pricing usage providers
               TESTS grok)
