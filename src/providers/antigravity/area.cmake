tallyfern_area(providers/antigravity DEPENDS model platform log service providers
               TESTS antigravity)
