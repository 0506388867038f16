tallyfern_area(app DEPENDS app_config async log model platform pricing providers service settings storage
                           updates
                   TESTS app)
