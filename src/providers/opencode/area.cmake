tallyfern_area(providers/opencode LAYER vendors DEPENDS model platform log net storage pricing usage providers
               TESTS opencode)
