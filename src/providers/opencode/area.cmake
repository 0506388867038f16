tallyfern_area(providers/opencode DEPENDS model platform log net storage pricing usage providers
               TESTS opencode)
